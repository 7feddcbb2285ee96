#include "host/logcore/output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/logcore/level_names.h"

namespace logpi::logcore {
namespace {

const char* LevelColor(int32_t level) {
    if (level >= 100) return "\033[1;97;41m";  // white on red
    if (level >= 75) return "\033[1;31m";      // bold red
    if (level >= 50) return "\033[33m";        // yellow
    if (level >= 25) return "\033[2m";         // dim
    return "";
}

std::string ClockText(int64_t time, const char* format) {
    if (time < 0) return "";
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    if (localtime_r(&seconds, &broken) == nullptr) return "";
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &broken);
    return std::string(buffer, length);
}

// ISO 8601 with the zone's offset written +hh:mm.
std::string IsoTime(int64_t time) {
    std::string text = ClockText(time, "%Y-%m-%dT%H:%M:%S%z");
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

class TablePrinter final : public ResultPrinter {
  public:
    TablePrinter(FILE* out, std::vector<LevelDefinition> levels, bool color)
        : out_(out), levels_(std::move(levels)), color_(color) {}
    void Document(const std::string&, const std::vector<Entry>& entries) override {
        entries_.insert(entries_.end(), entries.begin(), entries.end());
    }
    // In time order: a message may carry a time earlier than the lines before it.
    void Finish() override {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.time < b.time; });
        PrintTable(out_, entries_, levels_, color_);
    }

  private:
    FILE* out_;
    std::vector<LevelDefinition> levels_;
    bool color_;
    std::vector<Entry> entries_;
};

class XmlPrinter final : public ResultPrinter {
  public:
    explicit XmlPrinter(FILE* out) : out_(out) {}
    void Document(const std::string& document, const std::vector<Entry>&) override {
        std::fwrite(document.data(), 1, document.size(), out_);
        std::fputc('\n', out_);
    }

  private:
    FILE* out_;
};

class JsonLinesPrinter final : public ResultPrinter {
  public:
    JsonLinesPrinter(FILE* out, std::vector<LevelDefinition> levels)
        : out_(out), levels_(std::move(levels)) {}
    void Document(const std::string&, const std::vector<Entry>& entries) override {
        for (const Entry& entry : entries) {
            nlohmann::ordered_json line;
            line["time"] = entry.time < 0 ? nlohmann::ordered_json()
                                          : nlohmann::ordered_json(IsoTime(entry.time));
            line["epoch"] = entry.time;
            line["level"] = entry.level;
            const std::string label = LevelLabel(entry.level, levels_);
            line["level_name"] = label == std::to_string(entry.level)
                                     ? nlohmann::ordered_json()
                                     : nlohmann::ordered_json(label);
            line["module"] = entry.module;
            line["text"] = entry.text;
            // Texts are bytes; what is no UTF-8 becomes U+FFFD rather than bad JSON.
            const std::string text =
                line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fputc('\n', out_);
        }
    }

  private:
    FILE* out_;
    std::vector<LevelDefinition> levels_;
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
    return isatty(fileno(stream)) != 0;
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

std::string LocalDateTime(int64_t time) { return ClockText(time, "%Y-%m-%d %H:%M:%S"); }

std::unique_ptr<ResultPrinter> MakeResultPrinter(Format format, FILE* out,
                                                 std::vector<LevelDefinition> levels, bool color) {
    switch (format) {
        case Format::kXml:
            return std::make_unique<XmlPrinter>(out);
        case Format::kJsonl:
            return std::make_unique<JsonLinesPrinter>(out, std::move(levels));
        case Format::kTable:
            break;
    }
    return std::make_unique<TablePrinter>(out, std::move(levels), color);
}

void PrintTable(FILE* out, const std::vector<Entry>& entries,
                const std::vector<LevelDefinition>& levels, bool color) {
    if (entries.empty()) {
        std::fputs("No entries.\n", out);
        return;
    }
    std::vector<std::string> labels;
    size_t levelWidth = 5, moduleWidth = 6;
    for (const Entry& entry : entries) {
        labels.push_back(LevelLabel(entry.level, levels));
        levelWidth = std::max(levelWidth, labels.back().size());
        moduleWidth = std::max(moduleWidth, entry.module.size());
    }
    const int lw = static_cast<int>(levelWidth), mw = static_cast<int>(moduleWidth);
    std::fprintf(out, "%-19s  %-*s  %-*s  %s\n", "TIME", lw, "LEVEL", mw, "MODULE", "TEXT");
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const std::string when = entry.time < 0 ? "(time unknown)" : LocalDateTime(entry.time);
        std::fprintf(out, "%-19s  ", when.c_str());
        const char* on = color ? LevelColor(entry.level) : "";
        const char* off = color && on[0] != '\0' ? "\033[0m" : "";
        std::fprintf(out, "%s%s%s%*s  ", on, labels[i].c_str(), off,
                     static_cast<int>(levelWidth - labels[i].size()), "");
        std::fwrite(entry.module.data(), 1, entry.module.size(), out);
        std::fprintf(out, "%*s  ", static_cast<int>(moduleWidth - entry.module.size()), "");
        // Bytes as they are.
        std::fwrite(entry.text.data(), 1, entry.text.size(), out);
        std::fputc('\n', out);
    }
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
