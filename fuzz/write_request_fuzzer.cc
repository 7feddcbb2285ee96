// Write requests, XML and plain text. The first byte picks the request's type
// word and read flag; the rest is the text. A plain text must arrive in the
// day file byte for byte, with ";" turned into "-".
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_session.h"
#include "logging/write_request.h"
#include "tests/scoped_state.h"

namespace {

using logpi::fuzz::Check;

constexpr size_t kMaxText = 1 << 20;
// 4 << 20 is 4,194,304 bytes; a larger day file leads to a Restart before the next write.
constexpr off_t kMaxDayFile = 4 << 20;
constexpr int kInputsPerSession = 2000;

off_t FileSize(const std::string& path) {
    struct stat info;
    // A missing file counts as -1, so before and after sizes can be compared even when there is no
    // file.
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Reads from the offset to the end of the file; a file that cannot be opened gives an empty
// string.
std::string Tail(const std::string& path, off_t from) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fseek(file, static_cast<long>(from), SEEK_SET);
        char buffer[8192];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // At least the mode byte is needed, and it is not counted in the text's limit.
    if (size == 0 || size > kMaxText + 1) return 0;
    logpi::fuzz::Session& session = logpi::fuzz::TheSession();
    static int inputs = 0;
    const std::string day = session.DayFilePath();
    // The counter comes first in the condition, so it advances on every input. The Restart has to
    // happen before the size is taken below, or the offset would belong to a deleted file.
    if (++inputs % kInputsPerSession == 0 || FileSize(day) > kMaxDayFile) session.Restart();

    const uint8_t mode = data[0];
    static constexpr uint32_t kTypes[4] = {LOGPI_TYPE_XML, LOGPI_TYPE_TEXT,
                                           LOGPI_TYPE_XML | LOGPI_TYPE_TEXT, 0};
    // The low two bits pick the type, 0x3C must be fully set for a read request, and 0xC0 for a
    // length of all ones. So 0xC1 is a plain text up to its zero byte, and 0x3D is a refused read.
    const uint32_t type = kTypes[mode & 3];
    const bool read = (mode & 0x3C) == 0x3C;
    // A length of all ones asks for the text up to its zero byte.
    const bool toZero = (mode & 0xC0) == 0xC0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint32_t length = toZero ? 0xFFFFFFFFu : static_cast<uint32_t>(text.size());

    // Marks where this write's bytes begin, so Tail returns just what the call added.
    const off_t before = FileSize(day);
    LogRequest request =
        logpi::fuzz::MakeLogRequest(read, 0x30000 | mode, type, text.c_str(), length);
    CallResult result = logpi::fuzz::FreshResult();
    const int32_t status = logpi::testing::CallWrite(session.state(), &request, &result);

    if (read) {
        Check(status == -4 && result.statusC == -4, "a read request is refused with -4");
        Check(result.count == 0xA5A5A5A5u, "a refused read request keeps the count word");
        Check(FileSize(day) == before, "a refused read request writes nothing");
        return 0;
    }
    Check(status == 0 && result.statusC == 0 && result.count == 0,
          "a write on an open day file reports 0 and count 0");
    Check(session.state().log.IsOpen(), "the day file stays open");

    if (type == LOGPI_TYPE_TEXT) {
        // With toZero, "ab\0cd" is expected as "ab"; with an explicit length, zero bytes inside
        // the text are kept.
        std::string stored = toZero ? std::string(text.c_str()) : text;
        if (stored.empty()) {
            Check(FileSize(day) == before, "an empty text writes nothing");
            return 0;
        }
        // A line feed becomes a space as well, since it would split the stored line: "a;b\nc" is
        // stored as "a-b c".
        for (char& c : stored) {
            if (c == ';') c = '-';
            if (c == '\n') c = ' ';
        }
        char head[64];
        // The time comes from the session's fixed clock. The sender carries the mode byte, so mode
        // 0x01 gives PI=30001.
        std::snprintf(head, sizeof head, "TM=12:00:00;LV=50;PI=%x;TX=", 0x30000u | mode);
        const std::string expected = head + stored + "\n";
        Check(Tail(day, before) == expected, "a plain text is stored byte for byte");
    } else if (type == 0) {
        Check(FileSize(day) == before, "a type word without either bit writes nothing");
    }
    return 0;
}
