// The bytes of a day file, searched over its whole day and beyond.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_session.h"
#include "fuzz/search_check.h"
#include "modules/module_directory.h"
#include "search/day_file_walk.h"
#include "search/log_line_parser.h"
#include "search/search_request.h"
#include "tests/scoped_state.h"

namespace {

using logpi::fuzz::Check;

// Several read blocks of 65,536 bytes, but not many.
constexpr size_t kMaxFile = 200000;

// What a scan hands over: the line's place and length (the file is the
// same), and what its parse and time said.
class Handed final : public logpi::DayLineReceiver {
  public:
    explicit Handed(bool readsAll = true) : readsAll_(readsAll) {}
    bool ReadsModuleAndText() const override { return readsAll_; }
    void NotALine(uint64_t offset) override { notLines.push_back(offset); }
    bool Answered(std::string_view line, uint64_t offset, const logpi::ParsedLine& parsed,
                  int32_t time) override {
        // Of a reader of the level and clock alone, the text points nowhere.
        const size_t textAt =
            readsAll_ ? static_cast<size_t>(parsed.text.data() - line.data()) : 0;
        lines.push_back({offset, line.size(), textAt, parsed.text.size(), time, parsed.level,
                         parsed.moduleId});
        return true;
    }
    struct Line {
        uint64_t offset;
        size_t length, textAt, textLength;
        int32_t time, level;
        uint32_t moduleId;
        bool operator==(const Line& o) const {
            return offset == o.offset && length == o.length && textAt == o.textAt &&
                   textLength == o.textLength && time == o.time && level == o.level &&
                   moduleId == o.moduleId;
        }
    };
    std::vector<Line> lines;
    std::vector<uint64_t> notLines;

  private:
    bool readsAll_;
};

// A reader of the level and the clock alone is answered the same lines, at
// the same levels and times, and told of the same lines not in the form.
void CheckHeads(const logpi::SearchSource& source, const logpi::SearchFilter& filter,
                const Handed& whole) {
    Handed heads(false);
    logpi::DayFileScan(source, "20240103.txt").Scan(filter, heads);
    bool same = heads.lines.size() == whole.lines.size() && heads.notLines == whole.notLines;
    for (size_t i = 0; same && i < heads.lines.size(); ++i) {
        const Handed::Line& a = heads.lines[i];
        const Handed::Line& b = whole.lines[i];
        same = a.offset == b.offset && a.length == b.length && a.time == b.time &&
               a.level == b.level;
    }
    Check(same, "a reader of the level and clock alone is answered what a whole reader is");
}

// The file scanned in parts, cut where the input's last bytes say, hands
// over what one scan of the whole file does.
void CheckParts(logpi::fuzz::Session& session, const uint8_t* data, size_t size) {
    static const logpi::ModuleDirectory modules;
    const std::string directory = session.directory() + "/logs/";
    const logpi::SearchSource source{session.env(), directory, modules};
    const logpi::SearchFilter filter{1704153600, 1704326400, 0};
    Handed whole;
    logpi::DayFileScan(source, "20240103.txt").Scan(filter, whole);
    CheckHeads(source, filter, whole);
    for (const int32_t level : {2, 50}) {
        const logpi::SearchFilter narrower{filter.start, filter.end, level};
        Handed atLevel;
        logpi::DayFileScan(source, "20240103.txt").Scan(narrower, atLevel);
        CheckHeads(source, narrower, atLevel);
    }

    std::vector<uint64_t> cuts{0, size};
    for (size_t i = 0; i < 3 && i * 3 + 3 <= size; ++i) {
        const uint8_t* at = data + size - i * 3 - 3;
        cuts.push_back((uint64_t{at[0]} << 16 | uint64_t{at[1]} << 8 | at[2]) % (size + 1));
    }
    std::sort(cuts.begin(), cuts.end());
    Handed parts;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        logpi::DayFileScan part(source, "20240103.txt");
        part.Limit(cuts[i], i + 2 == cuts.size() ? UINT64_MAX : cuts[i + 1]);
        part.Scan(filter, parts);
    }
    Check(parts.lines == whole.lines, "the parts of a file answer what the whole file does");
}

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
    CheckParts(session, data, size);
    // Freed within the input, or libFuzzer takes the documents kept for a leak.
    session.documents.clear();
    return 0;
}
