/*
 * Turns statuses already read from the store into lines of text or one JSON document, and asks the
 * store nothing itself. Both forms walk devices, days and files in the order given and take a
 * file's word from Rank, an index into kStates, so they agree on it. A day's state is the highest
 * rank among its files, and a file with a gap also gets the command that sends it again. A verdict
 * means something only beside a manifest, so its use depends on the manifest flag throughout.
 */
#include "host/store/fleet_status_report.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace logpi::store {
namespace {

// Worst last: the order a day's files are summed up in.
const char* const kStates[] = {"complete", "unconfirmed", "behind", "gap"};

// The result indexes kStates, so the two must change together. Without a manifest the verdict is
// not looked at: the file ranks 1, worse than complete but better than behind.
int Rank(const StoredFile& file) {
    if (!file.manifest) return 1;
    switch (file.verdict.state) {
        case Completeness::kComplete:
            return 0;
        case Completeness::kBehind:
            return 2;
        case Completeness::kGap:
            return 3;
    }
    // Only a state outside the cases above gets here, and it ranks as the worst rather than pass
    // for complete.
    return 3;
}

// "2024-03-09" becomes "20240309". The parts are taken by position, so the day must be
// "YYYY-MM-DD"; substr throws on a string shorter than 8 characters.
std::string Compact(const std::string& day) {
    return day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2);
}

// `time` is in seconds since 1970 and comes out in UTC. The longer of the two formats in use gives
// 23 characters for a four-digit year, so 32 bytes hold it with its end; a longer format needs a
// larger buffer.
std::string Instant(int64_t time, const char* format) {
    const auto seconds = static_cast<time_t>(time);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// The device runs it, with the options it forwards with in place of "...".
std::string ResendCommand(const std::string& day, const StoredFile& file) {
    return "logcore forward ... --resend " + ResendArgument(Compact(day), file.verdict.gaps);
}

// Two gaps of 0 to 100 and 250 to 300 give "0-100, 250-300": the text is empty only before the
// first, which therefore gets no comma.
std::string Ranges(const std::vector<ByteRange>& gaps) {
    std::string text;
    for (const ByteRange& gap : gaps) {
        text +=
            (text.empty() ? "" : ", ") + std::to_string(gap.from) + "-" + std::to_string(gap.to);
    }
    return text;
}

std::string FileLine(const StoredFile& file) {
    if (!file.manifest) return std::to_string(file.entries) + " entries stored, no manifest";
    const DayVerdict& verdict = file.verdict;
    // Counts what is stored within the manifest's reach, not file.entries, which also has the
    // entries past it.
    std::string line = std::to_string(verdict.stored) + " of " + std::to_string(file.told.entries) +
                       " entries in its first " + std::to_string(file.told.bytes) + " bytes";
    if (file.told.skipped > 0) {
        line += " (" + std::to_string(file.told.skipped) + " bytes of lines that are no entries)";
    }
    // A gap may be known from the counts alone, without byte ranges, and the line then says so.
    if (verdict.state == Completeness::kGap) {
        line += verdict.gaps.empty() ? "; where is not known"
                                     : "; missing in bytes " + Ranges(verdict.gaps);
    }
    return line;
}

}  // namespace

// Files of ranks 0, 2 and 1 make the day "behind". The empty day has to be answered first, as the
// loop would leave it at 0, "complete".
std::string DayState(const DeviceDay& day) {
    if (day.files.empty()) return "silent";
    int worst = 0;
    for (const StoredFile& file : day.files) worst = std::max(worst, Rank(file));
    return kStates[worst];
}

// One line for the device, then one for each file of each day, or a single "silent" line for a day
// without files.
std::string FleetStatusText(const std::vector<DeviceStatus>& statuses) {
    std::string text;
    for (const DeviceStatus& status : statuses) {
        text += status.device + "  " +
                (status.lastHeard > 0
                     ? "last heard " + Instant(status.lastHeard, "%Y-%m-%d %H:%M:%S UTC")
                     : std::string("never heard")) +
                "\n";
        for (const DeviceDay& day : status.days) {
            if (day.files.empty()) {
                text += "  " + day.day + "  silent: nothing heard of the day\n";
                continue;
            }
            for (const StoredFile& file : day.files) {
                std::string state = kStates[Rank(file)];
                if (file.manifest && file.verdict.state == Completeness::kBehind) {
                    state += " by " + std::to_string(file.verdict.missing);
                }
                text += "  " + day.day + "  " + state + ": " + FileLine(file);
                // The fid is shown only where a day has several files to tell apart.
                if (day.files.size() > 1) text += " [file " + file.file + "]";
                text += "\n";
                // The line names the device because the command is to be run there, not where the
                // report is read.
                if (file.manifest && file.verdict.state == Completeness::kGap) {
                    text += "    on " + status.device + ": " + ResendCommand(day.day, file) + "\n";
                }
            }
        }
    }
    return text;
}

// ordered_json keeps the keys in the order they are added here, so moving a line changes the
// document's layout.
std::string FleetStatusJson(const std::vector<DeviceStatus>& statuses) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const DeviceStatus& status : statuses) {
        nlohmann::ordered_json days = nlohmann::ordered_json::array();
        for (const DeviceDay& day : status.days) {
            nlohmann::ordered_json files = nlohmann::ordered_json::array();
            for (const StoredFile& file : day.files) {
                nlohmann::ordered_json one = {
                    {"file", file.file},
                    {"state", kStates[Rank(file)]},
                    {"stored", file.manifest ? file.verdict.stored : file.entries}};
                // Without a manifest these keys are left out, not given as 0, and "stored" above
                // is then the count of all the file's entries.
                if (file.manifest) {
                    one["entries"] = file.told.entries;
                    one["bytes"] = file.told.bytes;
                    one["skipped"] = file.told.skipped;
                    one["missing"] = file.verdict.missing;
                    nlohmann::ordered_json gaps = nlohmann::ordered_json::array();
                    for (const ByteRange& gap : file.verdict.gaps) {
                        gaps.push_back({{"from", gap.from}, {"to", gap.to}});
                    }
                    one["gaps"] = gaps;
                    if (file.verdict.state == Completeness::kGap) {
                        one["resend"] = ResendCommand(day.day, file);
                    }
                }
                files.push_back(one);
            }
            days.push_back({{"day", day.day}, {"state", DayState(day)}, {"files", files}});
        }
        nlohmann::ordered_json device = {{"device", status.device}};
        // A device never heard gets null, not the first second of 1970.
        device["lastHeard"] =
            status.lastHeard > 0
                ? nlohmann::ordered_json(Instant(status.lastHeard, "%Y-%m-%dT%H:%M:%SZ"))
                : nlohmann::ordered_json(nullptr);
        device["days"] = days;
        devices.push_back(device);
    }
    // Names and fids are bytes from the devices: what is no UTF-8 is replaced.
    return nlohmann::ordered_json{{"devices", devices}}.dump(
               -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

}  // namespace logpi::store
