/*
 * Turns log entries into the chosen output form and writes them to a stdio stream.
 * MakeEntryPrinter pairs a LinePrinter with a factory of line makers, or picks the XML printer,
 * which holds a day's entries by folder until the day ends. A line maker asks an OutputText for
 * room, writes through a bare pointer and reports the end with Took, so the room asked for must
 * cover the longest result. LinePrinter gathers these lines and writes them in blocks; CheckOutput
 * turns a stream error into an exception. Progress goes to standard error, apart from the entries.
 */
#include "host/reader/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>

#include "base/core_channel.h"
#include "host/reader/base64.h"
#include "host/reader/byte_writers.h"
#include "host/reader/color.h"
#include "host/reader/command_error.h"
#include "host/reader/display_width.h"
#include "host/reader/json_escape.h"
#include "host/reader/level_label.h"
#include "host/reader/module_label.h"
#include "host/reader/time_text.h"
#include "host/reader/visible_text.h"
#include "logpi/logpi.h"
#include "search/search_reply.h"

namespace logpi::reader {

namespace {

// What a printer holds before it writes: large writes, few system calls.
constexpr size_t kWriteAt = 64 * 1024;

// The names and numbers of a JSON line.
constexpr size_t kJsonFixed = 256;

// The part of a line that an entry's module or level makes, made once per
// module or level: entries of a log have a few of each.
class Parts {
  public:
    template <typename Make>
    const std::string& Module(const Entry& entry, const Make& make) {
        // Both id and name must match, so entries that share only one of them get parts of their
        // own. The reference returned lasts only until the next call, which may clear or grow the
        // vector.
        for (const ModulePart& part : modules_) {
            if (part.id == entry.moduleId && part.name == entry.module) return part.text;
        }
        // Emptying the whole list at 64 keeps the linear search short and the memory bounded; a
        // part still in use is simply made again.
        if (modules_.size() >= kMostKept) modules_.clear();
        modules_.push_back({entry.moduleId, entry.module, make(entry)});
        return modules_.back().text;
    }

    template <typename Make>
    const std::string& Level(int32_t level, const Make& make) {
        for (const auto& [value, text] : levels_) {
            if (value == level) return text;
        }
        if (levels_.size() >= kMostKept) levels_.clear();
        levels_.emplace_back(level, make(level));
        return levels_.back().second;
    }

  private:
    static constexpr size_t kMostKept = 64;
    struct ModulePart {
        std::optional<uint32_t> id;
        std::string name, text;
    };
    std::vector<ModulePart> modules_;
    std::vector<std::pair<int32_t, std::string>> levels_;
};

// What a Put function makes, as a string.
template <typename PutIt>
std::string Made(size_t room, const PutIt& put) {
    // The room must be an upper bound: put is not told the size, and the string is then cut to the
    // end it returns.
    std::string text(room, '\0');
    text.resize(static_cast<size_t>(put(text.data()) - text.data()));
    return text;
}

// The rows of the table, under the head that names their columns.
class TableLines final : public LineMaker {
  public:
    explicit TableLines(Presentation how)
        : how_(std::move(how)), levels_(how_.levels), times_("%Y-%m-%d %H:%M", how_.utc, false) {
        // The columns are at least as wide as their headings: 5 for LEVEL, 6 for MODULE, and 6 for
        // FOLDER below.
        levelWidth_ = std::max<size_t>(5, levels_.widest());
        moduleWidth_ = 6;
        for (const std::string& name : how_.moduleNames) {
            moduleWidth_ = std::max(moduleWidth_, DisplayWidth(name));
        }
        // With a single folder the column is left out, and folderWidth_ stays 0 as the sign of
        // that. longestFolder_ counts bytes, not columns, because Make needs both to size its
        // buffer.
        if (how_.folderLabels.size() > 1) {
            folderWidth_ = 6;
            for (const std::string& label : how_.folderLabels) {
                folderWidth_ = std::max(folderWidth_, DisplayWidth(label));
                longestFolder_ = std::max(longestFolder_, label.size());
            }
        }
    }

    void PutHead(OutputText& text) override {
        // The time takes 21, the three gaps 6 and the last heading 5, together 32, which kHead
        // covers; the widths are added on top.
        char* p = text.Room(kHead + folderWidth_ + levelWidth_ + moduleWidth_);
        p = PutPadded(p, how_.utc ? "TIME (UTC)" : "TIME", 21);
        if (folderWidth_ > 0) p = PutPadded(p, "FOLDER", folderWidth_ + 2);
        p = PutPadded(p, "LEVEL", levelWidth_ + 2);
        p = PutPadded(p, "MODULE", moduleWidth_ + 2);
        text.Took(Put(p, "TEXT\n"));
    }
    void PutNone(OutputText& text) override { text.Took(Put(text.Room(16), "No entries.\n")); }

    void Make(const Entry& entry, OutputText& text) override {
        // The level comes padded and coloured from the cache. Padding is worked out from the width
        // Put reports and follows the colour reset, so escape bytes do not push later columns out
        // of line.
        const std::string& level = parts_.Level(entry.level, [this](int32_t value) {
            return Made(levels_.room() + levelWidth_ + 32, [&](char* p) {
                const char* on = how_.color ? LevelColor(value) : "";
                if (on[0] != '\0') p = Put(p, on);
                size_t width = 0;
                p = levels_.Put(p, value, &width);
                if (on[0] != '\0') p = Put(p, kColorOff);
                return PutSpaces(p, (width < levelWidth_ ? levelWidth_ - width : 0) + 2);
            });
        });
        const std::string& module = parts_.Module(entry, [this](const Entry& named) {
            char id[16];
            const std::string_view name = ModuleOf(named, id);
            return Made(name.size() + moduleWidth_ + 2,
                        [&](char* p) { return PutPadded(p, name, moduleWidth_ + 2); });
        });
        char* p = text.Room(TimeText::kMost + longestFolder_ + folderWidth_ + 2 + level.size() +
                            module.size() + VisibleRoom(entry.text.size()) + 1);
        // A negative time means unknown. Its text is padded to 21 columns, the same as "2024-01-05
        // 08:00:00" with two blanks.
        if (entry.time < 0) {
            p = PutPadded(p, kUnknownTime, 21);
        } else {
            p = PutSpaces(times_.Put(p, entry.time), 2);
        }
        if (folderWidth_ > 0) {
            // A negative folder becomes a huge number in the cast, so the one comparison below
            // catches both ends; the column is then left blank to keep the row aligned.
            const auto folder = static_cast<size_t>(entry.folder);
            p = PutPadded(p, folder < how_.folderLabels.size() ? how_.folderLabels[folder] : "",
                          folderWidth_ + 2);
        }
        p = Put(p, level);
        p = Put(p, module);
        p = PutVisible(p, entry.text);
        *p++ = '\n';
        text.Took(p);
    }

  private:
    // The header's names and the least room of its columns.
    static constexpr size_t kHead = 64;
    // Declared before levels_ and times_, which are built from how_: members are initialised in
    // this order, and the constructor's parameter has been moved from by then.
    Presentation how_;
    LevelLabels levels_;
    TimeText times_;
    Parts parts_;
    size_t levelWidth_ = 0, moduleWidth_ = 0, folderWidth_ = 0, longestFolder_ = 0;
};

// journalctl's short-iso, with the module for its program and the folder
// for its host: "2024-01-05T08:00:00+01:00 gw1 Sensors Critical: text".
class ShortIsoLines final : public LineMaker {
  public:
    explicit ShortIsoLines(Presentation how)
        : how_(std::move(how)),
          levels_(how_.levels),
          times_("%Y-%m-%dT%H:%M", how_.utc, true),
          folders_(how_.folderLabels.size() > 1) {}

    void Make(const Entry& entry, OutputText& text) override {
        char id[16];
        const std::string_view module = ModuleOf(entry, id);
        const auto folder = static_cast<size_t>(entry.folder);
        const std::string_view label = folders_ && folder < how_.folderLabels.size()
                                           ? std::string_view(how_.folderLabels[folder])
                                           : std::string_view();
        // The 8 covers at most four blanks, the colon and the line's end.
        char* p =
            text.Room(TimeText::kMost + VisibleRoom(label.size()) + VisibleRoom(module.size()) +
                      levels_.room() + VisibleRoom(entry.text.size()) + 8);
        p = entry.time < 0 ? Put(p, kUnknownTime) : times_.Put(p, entry.time);
        *p++ = ' ';
        if (!label.empty()) {
            p = PutVisible(p, label);
            *p++ = ' ';
        }
        p = PutVisible(p, module);
        *p++ = ' ';
        size_t width = 0;
        p = levels_.Put(p, entry.level, &width);
        *p++ = ':';
        *p++ = ' ';
        p = PutVisible(p, entry.text);
        *p++ = '\n';
        text.Took(p);
    }

  private:
    Presentation how_;
    LevelLabels levels_;
    TimeText times_;
    bool folders_;
};

class JsonLines final : public LineMaker {
  public:
    explicit JsonLines(Presentation how) : json_(std::move(how)) {}
    void Make(const Entry& entry, OutputText& text) override { json_.AppendTo(text, entry); }
    // A line that is no JSON would break the stream.
    void PutSeparator(OutputText&) override {}

  private:
    EntryJson json_;
};

// The day-file lines as stored, or the texts alone.
class BytesLines final : public LineMaker {
  public:
    explicit BytesLines(std::string Entry::*field) : field_(field) {}
    bool ShowsStoredLines() const override { return field_ == &Entry::line; }
    void Make(const Entry& entry, OutputText& text) override {
        // The bytes go out unescaped, control bytes included, so an entry that holds line breaks
        // spans several lines.
        const std::string& bytes = entry.*field_;
        char* p = Put(text.Room(bytes.size() + 1), bytes);
        *p++ = '\n';
        text.Took(p);
    }

  private:
    std::string Entry::*field_;
};

// Writes what its form makes of the entries, and what makers of the same
// form made elsewhere, in large writes.
class LinePrinter final : public EntryPrinter {
  public:
    LinePrinter(FILE* out, std::function<std::unique_ptr<LineMaker>()> makers)
        : out_(out), makers_(std::move(makers)), lines_(makers_()) {
        // Reserves past the threshold, because the size is checked only after a line has been
        // added: one of up to 4096 bytes that crosses it needs no growth.
        text_.Room(kWriteAt + 4096);
    }
    ~LinePrinter() override {
        // Left by an error: what was made still goes out, as far as it can.
        if (text_.size() > 0) std::fwrite(text_.data(), 1, text_.size(), out_);
    }

    void Print(const Entry& entry) override {
        Begin();
        lines_->Make(entry, text_);
        if (text_.size() >= kWriteAt) Write();
    }
    std::unique_ptr<LineMaker> NewMaker() const override { return makers_(); }
    void PrintMade(const OutputText& lines, size_t entries) override {
        // An empty batch must not count as a beginning, or Finish would leave out the note that
        // there are no entries.
        if (entries > 0) Begin();
        // Small batches are gathered; a larger one goes straight out without a copy, after the
        // held text so that the order stays. With 60 KiB held, a batch of 10 KiB leads to two
        // writes, the held text and then the batch.
        if (text_.size() + lines.size() < kWriteAt) {
            text_.Append(lines.data(), lines.size());
            return;
        }
        Write();
        WriteOut(lines.data(), lines.size());
    }
    void Separator() override {
        lines_->PutSeparator(text_);
        if (text_.size() >= kWriteAt) Write();
    }
    void EndOfDay() override {
        // Flushing comes before the check because stdio may report a failed write only once its
        // own buffer is emptied.
        Write();
        std::fflush(out_);
        CheckOutput(out_);
    }
    void Finish() override {
        // begun_ is still false only when no entry was printed, so the head was not put out
        // either.
        if (!begun_) lines_->PutNone(text_);
        EndOfDay();
    }

  private:
    void Begin() {
        if (begun_) return;
        begun_ = true;
        lines_->PutHead(text_);
    }
    void Write() {
        WriteOut(text_.data(), text_.size());
        text_.clear();
    }
    void WriteOut(const char* bytes, size_t count) {
        if (count == 0) return;
        const size_t written = std::fwrite(bytes, 1, count, out_);
        CheckOutput(out_);
        if (written != count) throw Failure("cannot write the output");
    }

    FILE* out_;
    std::function<std::unique_ptr<LineMaker>()> makers_;
    std::unique_ptr<LineMaker> lines_;
    OutputText text_;
    bool begun_ = false;
};

// One result document per date and folder, built by the plug-in's own
// document code from the entries in the order shown, and the closing
// document without entries at the end, as a search sends them.
class XmlPrinter final : public EntryPrinter {
  public:
    explicit XmlPrinter(FILE* out) : out_(out), reply_(channel_, kLogcoreModuleId) {}

    // Entries are copied and held, as a document is written per folder and the folders of a day
    // may arrive mixed.
    void Print(const Entry& entry) override { day_[entry.folder].push_back(entry); }

    void EndOfDay() override {
        // The map yields folders in rising number, while entries within each keep the order of the
        // Print calls.
        for (auto& [folder, entries] : day_) {
            BeginDocument(reply_);
            for (const Entry& entry : entries) {
                AddEntry(reply_, entry.module, entry.level, static_cast<int32_t>(entry.time),
                         entry.text);
            }
            PrintDocument();
        }
        day_.clear();
        std::fflush(out_);
        CheckOutput(out_);
    }

    void Finish() override {
        // Sends out any day still held before the empty closing document; with no entries at all,
        // that one is the only document.
        EndOfDay();
        BeginDocument(reply_);
        PrintDocument();
        std::fflush(out_);
        CheckOutput(out_);
    }

  private:
    void PrintDocument() {
        CloseDocument(reply_);
        reply_.text += '\n';
        std::fwrite(reply_.text.data(), 1, reply_.text.size(), out_);
        CheckOutput(out_);
    }

    FILE* out_;
    CoreChannel channel_;
    SearchReply reply_;
    std::map<int, std::vector<Entry>> day_;
};

std::string ByteSize(double bytes) {
    static const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    size_t unit = 0;
    double value = bytes;
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        ++unit;
    }
    char buffer[64];
    // Whole numbers lose their decimals: 2048 gives "2 KiB", 1536 gives "1.50 KiB".
    if (unit == 0 || value == static_cast<double>(static_cast<long long>(value))) {
        std::snprintf(buffer, sizeof buffer, "%.0f %s", value, kUnits[unit]);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f %s", value, kUnits[unit]);
    }
    return buffer;
}

long long NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void WidenPipe(FILE* out) {
    const int descriptor = fileno(out);
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    // Refused past the system's limit: the pipe then stays as it is.
    (void)fcntl(descriptor, F_SETPIPE_SZ, 1 << 20);
}

void CheckOutput(FILE* out) {
    if (std::ferror(out) == 0) return;
    // Read at once, before another library call can change it; hence callers check right after the
    // write or flush that may fail.
    const int error = errno;
    // EPIPE means that the reading end is closed; it gets an exception type of its own so that
    // callers can tell it from other failures.
    if (error == EPIPE) throw OutputClosed();
    throw Failure(std::string("cannot write the output: ") + std::strerror(error));
}

// What the lines of many entries share, made once: the level, module,
// folder and day-file parts of the object.
struct EntryJson::Made {
    Made(bool utc, const std::vector<LevelDefinition>& named, const Presentation& how)
        : text("%Y-%m-%dT%H:%M", utc, true), levels(named) {
        // Each part starts with its comma so that AppendTo can string them together after the
        // epoch, and a missing one leaves no stray comma.
        for (const std::string& label : how.folderLabels) {
            folders.push_back(",\"folder\":" + JsonString(label));
        }
    }

    static std::string JsonString(std::string_view text) {
        std::string json(JsonRoom(text.size()) + 2, '\0');
        json.resize(static_cast<size_t>(PutJsonString(json.data(), text) - json.data()));
        return json;
    }

    const std::string& Level(int32_t level) {
        for (const auto& [value, json] : levelParts) {
            if (value == level) return json;
        }
        // A level without a name gives an unquoted JSON null: 7 becomes
        // ,"level":7,"level_name":null.
        const std::string* name = levels.NameOf(level);
        std::string json = ",\"level\":" + std::to_string(level) +
                           ",\"level_name\":" + (name ? JsonString(*name) : "null");
        if (levelParts.size() >= kMostKept) levelParts.clear();
        levelParts.emplace_back(level, std::move(json));
        return levelParts.back().second;
    }

    const std::string& Module(const Entry& entry) {
        for (const ModulePart& part : moduleParts) {
            if (part.id == entry.moduleId && part.name == entry.module) return part.json;
        }
        char id[16];
        std::string json = ",\"module\":" + JsonString(ModuleOf(entry, id));
        if (entry.moduleId) json += ",\"module_id\":" + std::to_string(*entry.moduleId);
        if (moduleParts.size() >= kMostKept) moduleParts.clear();
        moduleParts.push_back({entry.moduleId, entry.module, std::move(json)});
        return moduleParts.back().json;
    }

    // Empty for a day file not known. The list may change under an index.
    std::string_view DayFile(const std::vector<std::string>* paths, int index) {
        if (paths == nullptr || index < 0 || static_cast<size_t>(index) >= paths->size()) {
            return {};
        }
        const auto at = static_cast<size_t>(index);
        const std::string& path = (*paths)[at];
        if (dayFiles.size() <= at) dayFiles.resize(at + 1);
        auto& [known, json] = dayFiles[at];
        // An empty json marks a slot not filled yet, since a finished part is never empty;
        // comparing the path catches a list that changed.
        if (json.empty() || known != path) {
            known = path;
            json = ",\"day_file\":" + JsonString(path);
        }
        return json;
    }

    // Kept are the parts of this many levels and modules at most.
    static constexpr size_t kMostKept = 64;
    struct ModulePart {
        std::optional<uint32_t> id;
        std::string name, json;
    };
    TimeText text;
    EpochText epoch;
    LevelLabels levels;
    std::vector<std::pair<int32_t, std::string>> levelParts;
    std::vector<ModulePart> moduleParts;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> dayFiles;  // path, part
    // Shared by the string forms of EntryJson, so one object must not serve two callers at once.
    OutputText scratch;
};

EntryJson::EntryJson(Presentation how)
    : how_(std::move(how)), made_(std::make_unique<Made>(how_.utc, how_.levels, how_)) {}

// Defined here because the unique_ptr can delete Made only where the type is complete.
EntryJson::~EntryJson() = default;

// The result is overwritten by the next call. One byte is dropped at the end, the newline that the
// OutputText form puts after the object.
std::string& EntryJson::Of(const Entry& entry) {
    made_->scratch.clear();
    AppendTo(made_->scratch, entry);
    text_.assign(made_->scratch.data(), made_->scratch.size() - 1);
    return text_;
}

void EntryJson::AppendTo(std::string& out, const Entry& entry) {
    OutputText& scratch = made_->scratch;
    scratch.clear();
    AppendTo(scratch, entry);
    out.append(scratch.data(), scratch.size() - 1);
}

void EntryJson::AppendTo(OutputText& out, const Entry& entry) {
    // These pieces refer into separate caches, so a later lookup does not invalidate an earlier
    // one; they hold until the next entry.
    const std::string& level = made_->Level(entry.level);
    const std::string& module = made_->Module(entry);
    const auto folder = static_cast<size_t>(entry.folder);
    const std::string_view label =
        folder < made_->folders.size() ? std::string_view(made_->folders[folder]) : "";
    const std::string_view dayFile = made_->DayFile(how_.dayFiles, entry.dayFile);
    // The base64 copy is allowed for in advance, because only writing the text shows whether it is
    // needed, and by then the pointer is in use.
    char* p =
        out.Room(kJsonFixed + TimeText::kMost + level.size() + module.size() + label.size() +
                 dayFile.size() + JsonRoom(entry.text.size()) + Base64Room(entry.text.size()));
    if (entry.time < 0) {
        p = Put(p, "{\"time\":null");
    } else {
        p = Put(p, "{\"time\":\"");
        p = made_->text.Put(p, entry.time);
        *p++ = '"';
    }
    p = Put(p, ",\"epoch\":");
    p = made_->epoch.Put(p, entry.time);
    p = Put(p, level);
    p = Put(p, module);
    p = Put(p, label);
    p = Put(p, dayFile);
    p = Put(p, ",\"text\":\"");
    bool valid = true;
    p = PutJsonText(p, entry.text, &valid);
    *p++ = '"';
    // The escaped text cannot stand for the bytes in this case, so they follow unchanged in base64
    // for a reader to restore.
    if (!valid) {
        p = Put(p, ",\"text_bytes\":\"");
        p = PutBase64(p, entry.text);
        *p++ = '"';
    }
    p = Put(p, "}\n");
    out.Took(p);
}

std::unique_ptr<EntryPrinter> MakeEntryPrinter(Format format, FILE* out, Presentation how) {
    // Takes a factory, not a maker, since LinePrinter needs a fresh one for each NewMaker call;
    // the lambdas below copy how, so they do not depend on the argument's lifetime.
    const auto lines = [out](auto makers) {
        return std::make_unique<LinePrinter>(out, std::move(makers));
    };
    switch (format) {
        case Format::kXml:
            return std::make_unique<XmlPrinter>(out);
        case Format::kJsonl:
            return lines([how] { return std::make_unique<JsonLines>(how); });
        case Format::kRaw:
            return lines([] { return std::make_unique<BytesLines>(&Entry::line); });
        case Format::kCat:
            return lines([] { return std::make_unique<BytesLines>(&Entry::text); });
        case Format::kShortIso:
            return lines([how] { return std::make_unique<ShortIsoLines>(how); });
        case Format::kTable:
            // Leaves the switch for the table at the end, which is also what a value outside the
            // enumeration gets.
            break;
    }
    return lines([how] { return std::make_unique<TableLines>(how); });
}

void PrintConfiguration(FILE* out, const Configuration& configuration) {
    std::fprintf(out, "Maximum log age:     %d days\n", configuration.maximumLogAge);
    std::fprintf(out, "Minimum free space:  %.0f bytes", configuration.minimumFreeBytes);
    if (configuration.minimumFreeBytes >= 1024) {
        std::fprintf(out, " (%s)", ByteSize(configuration.minimumFreeBytes).c_str());
    }
    std::fputc('\n', out);
    std::fputs("Levels:             ", out);
    for (size_t i = 0; i < configuration.levels.size(); ++i) {
        std::fprintf(out, "%s %s %d", i == 0 ? "" : ",", configuration.levels[i].name.c_str(),
                     configuration.levels[i].value);
    }
    std::fputc('\n', out);
}

// Shows only on a terminal, so that redirected errors do not fill with control sequences.
ProgressCounter::ProgressCounter() : active_(isatty(STDERR_FILENO) != 0) {}

ProgressCounter::~ProgressCounter() { Clear(); }

void ProgressCounter::Add(size_t entries) {
    count_ += entries;
    if (!active_) return;
    const long long now = NowMilliseconds();
    // The first count shows at once, later ones at most every 100 ms; entries in between appear
    // with the next drawing.
    if (shown_ && now - lastShownMs_ < 100) return;
    lastShownMs_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r\033[Ksearching: %zu entries received", count_);
    std::fflush(stderr);
}

void ProgressCounter::Clear() {
    // Clearing twice does nothing, so the destructor may follow an explicit call; resetting shown_
    // also lets the next Add draw at once.
    if (!shown_) return;
    shown_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace logpi::reader
