/*
 * Builds the text of the syslog messages the forwarder sends: one for an entry, and two of a gap
 * kind for bytes that will not arrive. Each starts with priority, timestamp and device, followed
 * by structured data and free text. The small formatters make values fit their place: HeaderField
 * for header fields, AppendParamValue for quoted parameters. Nothing is kept between calls, and
 * framing is left to the caller.
 */
#include "host/forward/syslog_message.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/reader/escaped_text.h"

namespace logpi::forward {
namespace {

constexpr int kFacilityLocal0 = 16;

// The priority is facility times 8 plus severity: severity 4 gives 16 * 8 + 4 = 132, so "<132>1 ",
// where 1 is the version of RFC 5424. A severity above 7 would spill into the next facility.
void AppendPriority(std::string* out, int severity) {
    *out += '<';
    *out += std::to_string(kFacilityLocal0 * 8 + severity);
    *out += ">1 ";
}

std::string Hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// A message of the gap kind, which the collector files apart from the day
// files: the bytes `from` to `to` of day file `name` that never arrive.
std::string GapKindMessage(const std::string& device, int64_t now, std::string_view name,
                           std::string_view day, uint64_t from, uint64_t to,
                           const std::string& why) {
    std::string message;
    AppendPriority(&message, 4);
    message += LocalTimestamp(now);
    message += ' ';
    message += HeaderField(device, 255);
    // The fields are APP-NAME logcore, no PROCID, and MSGID gap; entries have "-" as their MSGID
    // and another structured data name, which keeps the two kinds apart.
    message += " logcore - gap [logpigap@" + std::to_string(kEnterpriseNumber) + " day=\"";
    AppendParamValue(&message, day);
    message += "\" file=\"";
    AppendParamValue(&message, name);
    message += "\" from=\"" + std::to_string(from) + "\" to=\"" + std::to_string(to) + "\"] ";
    message += "day file ";
    // Free text needs no escaping, unlike the `file` parameter above.
    message.append(name.data(), name.size());
    // `why` follows the name directly, so it has to begin with a space.
    message += why + ": bytes " + std::to_string(from) + " to " + std::to_string(to) + " lost";
    return message;
}

}  // namespace

// Tested from the top down, so a level between two steps takes the lower one: 60 gives 4, and 24
// or a negative level gives 7.
int SeverityOf(int32_t level) {
    if (level >= 100) return 2;
    if (level >= 75) return 3;
    if (level >= 50) return 4;
    if (level >= 25) return 6;
    return 7;
}

std::string LocalTimestamp(int64_t time) {
    const auto seconds = static_cast<time_t>(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char clock[32];
    std::strftime(clock, sizeof clock, "%Y-%m-%dT%H:%M:%S", &local);
    // Taken from the converted time, so summer time counts as of `time`, not as of today.
    const long offset = local.tm_gmtoff;
    // The sign is written apart, or a negative offset would put a minus in both numbers: -12600
    // seconds is 210 minutes, "-03:30".
    const long minutes = std::labs(offset) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(clock) + zone;
}

std::string HeaderField(std::string_view name, size_t limit) {
    if (name.empty()) return "-";
    std::string field;
    // A space would end the field early, so it is replaced as well: "my host" becomes "my_host".
    // The cut and the replacement go by bytes, so a two-byte UTF-8 letter gives "__".
    for (char c : name.substr(0, limit)) field += c > ' ' && c < 127 ? c : '_';
    return field;
}

void AppendParamValue(std::string* out, std::string_view value) {
    for (char c : value) {
        if (c == '"' || c == '\\' || c == ']') *out += '\\';
        *out += c;
    }
}

// The inode is in hex, the version in decimal: 255 and 2 give "ff.2". The longest result, 16
// digits, a dot and 20 digits, fits the buffer.
std::string FileIdentity(uint64_t inode, uint64_t version) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%llx.%llu", static_cast<unsigned long long>(inode),
                  static_cast<unsigned long long>(version));
    return buffer;
}

std::string EntryMessage(const std::string& device, const EntryFields& entry) {
    std::string message;
    message.reserve(160 + entry.text.size());
    AppendPriority(&message, SeverityOf(entry.level));
    message += LocalTimestamp(entry.time);
    message += ' ';
    message += HeaderField(device, 255);
    message += ' ';
    const std::string id = Hex(entry.moduleId);
    // `id` is a named string because the view taken of it must outlive the choice. An unnamed
    // module 255 appears as "ff".
    message += HeaderField(entry.moduleName.empty() ? std::string_view(id) : entry.moduleName, 48);
    message += " - - [logpi@" + std::to_string(kEnterpriseNumber) + " day=\"";
    AppendParamValue(&message, entry.day);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", entry.hour, entry.minute, entry.second);
    message += "\" tm=\"";
    message += clock;
    // The level goes as a number too, since the severity folds many levels into one.
    message += "\" lv=\"" + std::to_string(entry.level);
    message += "\" pi=\"" + id;
    message += "\" off=\"" + std::to_string(entry.offset);
    message += "\" fid=\"" + FileIdentity(entry.inode, entry.version);
    // `at` is where the line begins and `off` the byte after it: 19 bytes and a line feed from
    // byte 100 give at 100, off 120.
    message += "\" at=\"" + std::to_string(entry.start);
    // The collector writes no zero byte: such a text goes escaped, and says so.
    const bool escaped = reader::HoldsZeroByte(entry.text);
    // The mark belongs inside the brackets, so the text has to be examined before they are closed.
    message += escaped ? "\" zb=\"1\"] " : "\"] ";
    if (escaped) {
        reader::AppendEscapedText(&message, entry.text);
    } else {
        message.append(entry.text.data(), entry.text.size());
    }
    return message;
}

std::string GapMessage(const std::string& device, int64_t now, std::string_view name,
                       std::string_view day, uint64_t from, uint64_t to) {
    return GapKindMessage(device, now, name, day, from, to, " was removed before it was forwarded");
}

std::string LongLineMessage(const std::string& device, int64_t now, std::string_view name,
                            std::string_view day, uint64_t from, uint64_t to, size_t longest) {
    return GapKindMessage(device, now, name, day, from, to,
                          " holds a line longer than the " + std::to_string(longest) +
                              " bytes a line is forwarded with");
}

}  // namespace logpi::forward
