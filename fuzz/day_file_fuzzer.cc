// The bytes of a day file, searched over its whole day and beyond.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_session.h"
#include "fuzz/search_check.h"
#include "search/search_request.h"
#include "tests/scoped_state.h"

namespace {

using logpi::fuzz::Check;

// Several read blocks of 65,536 bytes, but not many.
constexpr size_t kMaxFile = 200000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFile) return 0;
    logpi::fuzz::Session& session = logpi::fuzz::TheSession();
    // A day file of its own, beside the one the plug-in keeps open.
    const std::string path = session.directory() + "/logs/20240103.txt";
    logpi::testing::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));

    // 2024-01-02 00:00:00 to 2024-01-04 00:00:00 UTC.
    static const std::string kRequest =
        "<Tuka Type=\"0\" Start=\"1704153600\" End=\"1704326400\"><Logs ID=\"524288\"/></Tuka>";
    LogRequest request = logpi::fuzz::MakeLogRequest(true, 0x30000, LOGPI_TYPE_XML, kRequest.data(),
                                                     static_cast<uint32_t>(kRequest.size()));
    CallResult result = logpi::fuzz::FreshResult();
    const int32_t status = logpi::testing::CallRead(session.state(), &request, &result);

    Check(status == 0 && result.statusC == 0, "a search reports 0");
    Check(!session.documents.empty(), "a listable log directory gives the closing document");
    logpi::fuzz::CheckAnswer(session.documents);
    // Freed within the input, or libFuzzer takes the documents kept for a leak.
    session.documents.clear();
    return 0;
}
