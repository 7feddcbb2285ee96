// Search requests against a small fixed log directory: two day files with
// lines of several modules and levels.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_session.h"
#include "fuzz/search_check.h"
#include "search/search_request.h"
#include "tests/scoped_state.h"

namespace {

using logpi::fuzz::Check;

constexpr size_t kMaxText = 1 << 20;

// Appends to today's file, which the session already has open, and writes yesterday's file whole.
void WriteDayFiles(logpi::fuzz::Session& session) {
    std::string today;
    for (int i = 0; i < 40; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=line %d <&> of today\n",
                      i % 24, i % 60, (i * 7) % 60, (i % 5) * 25, i % 3 ? 0x30000 : 0x80000, i);
        today += line;
    }
    FILE* file = std::fopen(session.DayFilePath().c_str(), "ab");
    std::fwrite(today.data(), 1, today.size(), file);
    std::fclose(file);
    logpi::testing::WriteFile(session.directory() + "/logs/20240104.txt",
                              "TM=23:59:59;LV=75;PI=60000;TX=yesterday\n"
                              "TM=00:00:00;LV=-3;PI=fffffffb;TX=negative\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxText) return 0;
    logpi::fuzz::Session& session = logpi::fuzz::TheSession();
    // The files are written once per process. A second call would append the same 40 lines again,
    // and a Restart would delete them.
    static bool prepared = false;
    if (!prepared) {
        WriteDayFiles(session);
        prepared = true;
    }
    // Texts of the previous input would otherwise be judged as part of this answer.
    session.documents.clear();

    // The copy puts a zero byte after the text and gives a valid pointer even when the input is
    // empty.
    const std::string text(reinterpret_cast<const char*>(data), size);
    LogRequest request = logpi::fuzz::MakeLogRequest(true, 0x30000, LOGPI_TYPE_XML, text.data(),
                                                     static_cast<uint32_t>(text.size()));
    CallResult result = logpi::fuzz::FreshResult();
    const int32_t status = logpi::testing::CallRead(session.state(), &request, &result);

    // Only the length decides: a single space or broken XML must still report 0.
    const int32_t expected = size == 0 ? -4 : 0;
    Check(status == expected && result.statusC == expected,
          "a search reports -4 for an empty text, else 0");
    // FreshResult filled these words with marks, so a changed mark shows that Read wrote outside
    // statusC.
    Check(
        result.statusA == 0x5A5A5A5A && result.statusB == 0x5A5A5A5A && result.count == 0xA5A5A5A5u,
        "Read writes offset 16 alone");
    logpi::fuzz::CheckAnswer(session.documents);
    return 0;
}
