#include "host/logcore/output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "base/core_channel.h"
#include "host/logcore/level_names.h"
#include "host/logcore/session.h"
#include "search/search_reply.h"

namespace logpi::logcore {
namespace {

constexpr const char* kColorOff = "\033[0m";

std::string ClockText(int64_t time, const char* format, bool utc) {
    if (time < 0) return "";
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    if ((utc ? gmtime_r(&seconds, &broken) : localtime_r(&seconds, &broken)) == nullptr) return "";
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &broken);
    return std::string(buffer, length);
}

// Entries come in time order, many in one minute: the minute's text is made
// once. Every zone in use is a whole number of minutes off UTC.
class TimeText {
  public:
    TimeText(const char* minuteFormat, bool utc, bool iso)
        : format_(minuteFormat), utc_(utc), iso_(iso) {}
    const std::string& Of(int64_t time) {
        if (time < 0) {
            text_.clear();
            return text_;
        }
        const int64_t minute = time - time % 60;
        if (minute != minute_) {
            minute_ = minute;
            prefix_ = ClockText(minute, format_, utc_);
            suffix_.clear();
            if (iso_) {
                suffix_ = ClockText(minute, "%z", utc_);
                if (suffix_.size() >= 5) suffix_.insert(suffix_.size() - 2, ":");
            }
        }
        const auto second = static_cast<int>(time % 60);
        text_ = prefix_;
        text_ += ':';
        text_ += static_cast<char>('0' + second / 10);
        text_ += static_cast<char>('0' + second % 10);
        text_ += suffix_;
        return text_;
    }

  private:
    const char* format_;
    bool utc_, iso_;
    int64_t minute_ = -1;
    std::string prefix_, suffix_, text_;
};

// The columns fmt gives `text` when it pads it: a UTF-8 character takes one
// (two when it is wide), whatever its bytes; never more than its bytes.
size_t DisplayWidth(const std::string& text) {
    const size_t room = text.size() + 1;
    return room - (fmt::formatted_size("{:<{}}", text, room) - text.size());
}

void Write(FILE* out, std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), out); }

class TablePrinter final : public EntryPrinter {
  public:
    TablePrinter(FILE* out, Presentation how)
        : out_(out), how_(std::move(how)), times_("%Y-%m-%d %H:%M", how_.utc, false) {
        levelWidth_ = 5;
        for (const LevelDefinition& level : how_.levels) {
            levelWidth_ = std::max(levelWidth_, DisplayWidth(level.name));
        }
        moduleWidth_ = 6;
        for (const std::string& name : how_.moduleNames) {
            moduleWidth_ = std::max(moduleWidth_, DisplayWidth(name));
        }
        if (how_.folderLabels.size() > 1) {
            folderWidth_ = 6;
            for (const std::string& label : how_.folderLabels) {
                folderWidth_ = std::max(folderWidth_, DisplayWidth(label));
            }
        }
    }

    void Print(const Entry& entry) override {
        if (!headed_) {
            headed_ = true;
            row_.clear();
            fmt::format_to(std::back_inserter(row_), "{:<19}  ", how_.utc ? "TIME (UTC)" : "TIME");
            if (folderWidth_ > 0)
                fmt::format_to(std::back_inserter(row_), "{:<{}}  ", "FOLDER", folderWidth_);
            fmt::format_to(std::back_inserter(row_), "{:<{}}  {:<{}}  TEXT\n", "LEVEL", levelWidth_,
                           "MODULE", moduleWidth_);
            Write(out_, row_);
        }
        row_.clear();
        const std::string& when = entry.time < 0 ? kUnknownTime : times_.Of(entry.time);
        fmt::format_to(std::back_inserter(row_), "{:<19}  ", when);
        if (folderWidth_ > 0) {
            const auto folder = static_cast<size_t>(entry.folder);
            fmt::format_to(std::back_inserter(row_), "{:<{}}  ",
                           folder < how_.folderLabels.size() ? how_.folderLabels[folder] : "",
                           folderWidth_);
        }
        const std::string label = LevelLabel(entry.level, how_.levels);
        const char* on = how_.color ? LevelColor(entry.level) : "";
        const std::string padded = fmt::format("{:<{}}", label, levelWidth_);
        if (on[0] != '\0') {
            row_ += on;
            row_ += label;
            row_ += kColorOff;
            row_ += padded.substr(label.size());
        } else {
            row_ += padded;
        }
        fmt::format_to(std::back_inserter(row_), "  {:<{}}  ", entry.module, moduleWidth_);
        row_ += VisibleText(entry.text);
        row_ += '\n';
        Write(out_, row_);
        CheckOutput(out_);
    }

    void EndOfDay() override {
        std::fflush(out_);
        CheckOutput(out_);
    }

    void Finish() override {
        if (!headed_) std::fputs("No entries.\n", out_);
        EndOfDay();
    }

  private:
    static inline const std::string kUnknownTime = "(time unknown)";
    FILE* out_;
    Presentation how_;
    TimeText times_;
    size_t levelWidth_ = 0, moduleWidth_ = 0, folderWidth_ = 0;
    bool headed_ = false;
    std::string row_;
};

// One result document per date and folder, built by the plug-in's own
// document code from the entries in the order shown, and the closing
// document without entries at the end, as a search sends them.
class XmlPrinter final : public EntryPrinter {
  public:
    explicit XmlPrinter(FILE* out) : out_(out), reply_(channel_, kLogcoreModuleId) {}

    void Print(const Entry& entry) override { day_[entry.folder].push_back(entry); }

    void EndOfDay() override {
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
        Write(out_, reply_.text);
        CheckOutput(out_);
    }

    FILE* out_;
    CoreChannel channel_;
    SearchReply reply_;
    std::map<int, std::vector<Entry>> day_;
};

class JsonLinesPrinter final : public EntryPrinter {
  public:
    JsonLinesPrinter(FILE* out, Presentation how) : out_(out), json_(std::move(how)) {}

    void Print(const Entry& entry) override {
        std::string& text = json_.Of(entry);
        text += '\n';
        Write(out_, text);
        CheckOutput(out_);
    }

    void EndOfDay() override {
        std::fflush(out_);
        CheckOutput(out_);
    }
    void Finish() override { EndOfDay(); }

  private:
    FILE* out_;
    EntryJson json_;
};

class RawPrinter final : public EntryPrinter {
  public:
    explicit RawPrinter(FILE* out) : out_(out) {}
    void Print(const Entry& entry) override {
        Write(out_, entry.line);
        std::fputc('\n', out_);
        CheckOutput(out_);
    }
    void EndOfDay() override {
        std::fflush(out_);
        CheckOutput(out_);
    }
    void Finish() override { EndOfDay(); }

  private:
    FILE* out_;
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

bool WantColor(FILE* stream, bool noColorFlag) {
    if (noColorFlag) return false;
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && noColor[0] != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return isatty(fileno(stream)) != 0;
}

const char* LevelColor(int32_t level) {
    if (level >= 100) return "\033[1;97;41m";  // white on red
    if (level >= 75) return "\033[1;31m";      // bold red
    if (level >= 50) return "\033[33m";        // yellow
    if (level >= 25) return "\033[2m";         // dim
    return "";
}

std::string LevelLabel(int32_t level, const std::vector<LevelDefinition>& levels) {
    for (const LevelDefinition& definition : levels) {
        if (definition.value == level) return definition.name;
    }
    if (levels.empty()) {
        if (const char* name = host::LevelName(level)) return name;
    }
    return std::to_string(level);
}

std::vector<LevelDefinition> NamedLevels() {
    std::vector<LevelDefinition> levels;
    for (const host::NamedLevel& level : host::kNamedLevels) {
        levels.push_back({level.name, level.value});
    }
    return levels;
}

std::string DateTimeText(int64_t time, bool utc) {
    return ClockText(time, "%Y-%m-%d %H:%M:%S", utc);
}

std::string LocalDateTime(int64_t time) { return DateTimeText(time, false); }

std::string IsoTime(int64_t time, bool utc) {
    std::string text = ClockText(time, "%Y-%m-%dT%H:%M:%S%z", utc);
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

std::string VisibleText(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            fmt::format_to(std::back_inserter(visible), "\\x{:02x}", byte);
        } else {
            visible += c;
        }
    }
    return visible;
}

void CheckOutput(FILE* out) {
    if (std::ferror(out) == 0) return;
    const int error = errno;
    if (error == EPIPE) throw OutputClosed();
    throw Failure(std::string("cannot write the output: ") + std::strerror(error));
}

struct EntryJson::Times {
    explicit Times(bool utc) : text("%Y-%m-%dT%H:%M", utc, true) {}
    TimeText text;
};

EntryJson::EntryJson(Presentation how)
    : how_(std::move(how)), times_(std::make_unique<Times>(how_.utc)) {}

EntryJson::~EntryJson() = default;

std::string& EntryJson::Of(const Entry& entry) {
    nlohmann::ordered_json line;
    line["time"] = entry.time < 0 ? nlohmann::ordered_json()
                                  : nlohmann::ordered_json(times_->text.Of(entry.time));
    line["epoch"] = entry.time;
    line["level"] = entry.level;
    const std::string label = LevelLabel(entry.level, how_.levels);
    line["level_name"] = label == std::to_string(entry.level) ? nlohmann::ordered_json()
                                                              : nlohmann::ordered_json(label);
    line["module"] = entry.module;
    if (entry.moduleId) line["module_id"] = *entry.moduleId;
    const auto folder = static_cast<size_t>(entry.folder);
    if (folder < how_.folderLabels.size()) line["folder"] = how_.folderLabels[folder];
    if (how_.dayFiles != nullptr && entry.dayFile >= 0 &&
        static_cast<size_t>(entry.dayFile) < how_.dayFiles->size()) {
        line["day_file"] = (*how_.dayFiles)[static_cast<size_t>(entry.dayFile)];
    }
    line["text"] = entry.text;
    // Texts are bytes; what is no UTF-8 becomes U+FFFD rather than bad JSON.
    text_ = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return text_;
}

std::unique_ptr<EntryPrinter> MakeEntryPrinter(Format format, FILE* out, Presentation how) {
    switch (format) {
        case Format::kXml:
            return std::make_unique<XmlPrinter>(out);
        case Format::kJsonl:
            return std::make_unique<JsonLinesPrinter>(out, std::move(how));
        case Format::kRaw:
            return std::make_unique<RawPrinter>(out);
        case Format::kTable:
            break;
    }
    return std::make_unique<TablePrinter>(out, std::move(how));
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

ProgressCounter::ProgressCounter() : active_(isatty(STDERR_FILENO) != 0) {}

ProgressCounter::~ProgressCounter() { Clear(); }

void ProgressCounter::Add(size_t entries) {
    count_ += entries;
    if (!active_) return;
    const long long now = NowMilliseconds();
    if (shown_ && now - lastShownMs_ < 100) return;
    lastShownMs_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r\033[Ksearching: %zu entries received", count_);
    std::fflush(stderr);
}

void ProgressCounter::Clear() {
    if (!shown_) return;
    shown_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace logpi::logcore
