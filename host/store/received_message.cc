/*
 * Parses one syslog line into a Header and turns that into a row. ReadMessage first runs
 * ReadHeader, which consumes the line from front to back; the structured data element found then
 * picks the builder, with ForeignEntry when none of the four known ids is there. The header's
 * parsers report trouble by false or a reason string, the builders by throwing Fault, and
 * ReadMessage turns both into a RejectRow holding the whole line. Header, Element and Param hold
 * views into that line, so it must outlive them; the rows get copies.
 */
#include "host/store/received_message.h"

#include <cstdint>
#include <string>
#include <vector>

#include "host/reader/escaped_text.h"

namespace logpi::store {
namespace {

constexpr std::string_view kEntryId = "logpi@32473";
constexpr std::string_view kGapId = "logpigap@32473";
constexpr std::string_view kManifestId = "logpimanifest@32473";
constexpr std::string_view kFactsId = "logpifacts@32473";

struct Fault {
    std::string reason;
};

struct Param {
    std::string_view name;
    std::string value;
};

struct Element {
    std::string_view id;
    std::vector<Param> params;
};

struct Header {
    int severity = 0;
    int64_t instant = 0;  // UTC
    int32_t utcOffset = 0;
    int64_t localDays = 0;  // the header's own date, days since 1970
    std::string_view hostname, appName, msgId;
    std::vector<Element> elements;
    std::string_view text;
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysOf(int64_t year, unsigned month, unsigned day) {
    // Counting years from March puts the leap day last, so month lengths follow one formula. For
    // 2026-12-26 the day of the year is 300, the day of the 400-year era 9796, and the result 5 *
    // 146097 + 9796 - 719468 = 20813.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool ValidDate(unsigned year, unsigned month, unsigned day) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    return day <= kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

// `count` decimal digits at `at`; false when there are not.
bool Digits(std::string_view text, size_t at, size_t count, unsigned* value) {
    if (at + count > text.size()) return false;
    unsigned number = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    *value = number;
    return true;
}

bool Decimal(std::string_view text, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t next = number * 10 + static_cast<uint64_t>(c - '0');
        // A wrapped product no longer divides back to the number before it: 18446744073709551616
        // wraps to 0 and is refused, while 18446744073709551615 still passes.
        if (next / 10 != number) return false;
        number = next;
    }
    *value = number;
    return true;
}

bool Hexadecimal(std::string_view text, uint32_t* value) {
    if (text.empty() || text.size() > 8) return false;
    uint32_t number = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        number = number * 16 + digit;
    }
    *value = number;
    return true;
}

bool Level(std::string_view text, int32_t* value) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude;
    if (!Decimal(negative ? text.substr(1) : text, &magnitude)) return false;
    // The negative side reaches one further, so -2147483648 is accepted and 2147483648 is not; the
    // negation goes through 64 bits because that positive magnitude does not fit int32_t. A lone
    // "-" already failed in Decimal.
    if (magnitude > (negative ? 2147483648u : 2147483647u)) return false;
    *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                      : static_cast<int32_t>(magnitude);
    return true;
}

// "2026-12-26T03:42:23[.123456](+01:00|Z)".
bool ReadTimestamp(std::string_view text, Header* header) {
    unsigned year, month, day, hour, minute, second;
    // The order matters: the length is tested before any fixed position is indexed, and 20 is the
    // shortest form, "2026-12-26T03:42:23Z".
    if (!Digits(text, 0, 4, &year) || text.size() < 20 || text[4] != '-' ||
        !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day) ||
        text[10] != 'T' || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
        !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second)) {
        return false;
    }
    if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 60) return false;
    size_t at = 19;
    if (text[at] == '.') {
        const size_t digits = text.find_first_not_of("0123456789", at + 1);
        // One to six fraction digits may stand here, and something must follow them, since the
        // zone is required. They are checked but not kept: the instant counts whole seconds.
        if (digits == at + 1 || digits == std::string_view::npos || digits - at > 7) return false;
        at = digits;
    }
    int32_t offset = 0;
    if (text.substr(at) == "Z") {
        offset = 0;
    } else {
        unsigned zoneHours, zoneMinutes;
        if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') ||
            !Digits(text, at + 1, 2, &zoneHours) || text[at + 3] != ':' ||
            !Digits(text, at + 4, 2, &zoneMinutes) || zoneHours > 23 || zoneMinutes > 59) {
            return false;
        }
        offset = static_cast<int32_t>(zoneHours * 3600 + zoneMinutes * 60);
        if (text[at] == '-') offset = -offset;
    }
    header->localDays = DaysOf(year, month, day);
    // A leap second counts as second 59. The offset is subtracted to reach UTC:
    // 2026-12-26T03:42:23+01:00 is 20813 * 86400 + 13343 - 3600 = 1798252943.
    header->instant = header->localDays * 86400 + hour * 3600 + minute * 60 +
                      (second > 59 ? 59 : second) - offset;
    header->utcOffset = offset;
    return true;
}

// The next field up to a space, the space taken too; false at the end.
bool NextField(std::string_view* rest, std::string_view* field) {
    const size_t space = rest->find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    *field = rest->substr(0, space);
    rest->remove_prefix(space + 1);
    return true;
}

// An SD-PARAM's value after its opening quote: `\"`, `\\` and `\]` stand for
// the character; a backslash before anything else stays, as RFC 5424 has it.
bool ReadParamValue(std::string_view* rest, std::string* value) {
    // Each round copies up to the next quote or backslash. `a\]b\n"` gives `a]b\n`, the second
    // backslash kept, and an unescaped `]` inside the value is plain text.
    for (;;) {
        const size_t special = rest->find_first_of("\"\\");
        if (special == std::string_view::npos) return false;
        value->append(rest->data(), special);
        const char c = (*rest)[special];
        rest->remove_prefix(special + 1);
        if (c == '"') return true;
        if (!rest->empty() && ((*rest)[0] == '"' || (*rest)[0] == '\\' || (*rest)[0] == ']')) {
            *value += (*rest)[0];
            rest->remove_prefix(1);
        } else {
            *value += '\\';
        }
    }
}

// Returns the reason for a failure, or an empty string with `rest` left just after the structured
// data. Elements follow one another without a space, so the first byte that is not `[` ends the
// list, and ReadHeader decides whether it may stand there.
std::string ReadStructuredData(std::string_view* rest, std::vector<Element>* elements) {
    if (rest->empty()) return "no structured data";
    if ((*rest)[0] == '-') {
        rest->remove_prefix(1);
        return "";
    }
    while (!rest->empty() && (*rest)[0] == '[') {
        rest->remove_prefix(1);
        const size_t idEnd = rest->find_first_of(" ]");
        if (idEnd == std::string_view::npos || idEnd == 0) return "an SD element without its end";
        Element element;
        element.id = rest->substr(0, idEnd);
        rest->remove_prefix(idEnd);
        while (!rest->empty() && (*rest)[0] == ' ') {
            rest->remove_prefix(1);
            const size_t equals = rest->find('=');
            if (equals == std::string_view::npos || equals == 0 || equals + 1 >= rest->size() ||
                (*rest)[equals + 1] != '"') {
                return "an SD parameter without =\"value\"";
            }
            Param param;
            param.name = rest->substr(0, equals);
            rest->remove_prefix(equals + 2);
            if (!ReadParamValue(rest, &param.value)) return "an SD parameter's value without its end";
            element.params.push_back(std::move(param));
        }
        if (rest->empty() || (*rest)[0] != ']') return "an SD element without its end";
        rest->remove_prefix(1);
        elements->push_back(std::move(element));
    }
    if (elements->empty()) return "no structured data";
    return "";
}

// Returns why the line is refused, or an empty string. The header may be partly filled after a
// refusal, so its fields count only on success.
std::string ReadHeader(std::string_view line, Header* header) {
    if (line.size() < 3 || line[0] != '<') return "no <PRI> at the start";
    const size_t close = line.find('>');
    unsigned priority;
    // One to three digits fit between the brackets, up to 191 = 23 * 8 + 7; the remainder by 8 is
    // the severity, so <165> has severity 5.
    if (close == std::string_view::npos || close < 2 || close > 4 ||
        !Digits(line, 1, close - 1, &priority) || priority > 191) {
        return "no <PRI> at the start";
    }
    header->severity = static_cast<int>(priority % 8);
    std::string_view rest = line.substr(close + 1);
    if (rest.substr(0, 2) != "1 ") return "not RFC 5424 (no version 1 after <PRI>)";
    rest.remove_prefix(2);
    std::string_view timestamp, procId;
    if (!NextField(&rest, &timestamp) || !ReadTimestamp(timestamp, header)) {
        return "no RFC 3339 timestamp";
    }
    // Instant narrows this value to 32 bits without a check of its own and relies on this range.
    if (header->instant < 0 || header->instant > UINT32_MAX) return "a time out of the store's range";
    if (!NextField(&rest, &header->hostname) || !NextField(&rest, &header->appName) ||
        !NextField(&rest, &procId) || !NextField(&rest, &header->msgId)) {
        return "a header without HOSTNAME, APP-NAME, PROCID and MSGID";
    }
    const std::string why = ReadStructuredData(&rest, &header->elements);
    if (!why.empty()) return why;
    // A message may end right after its structured data. Otherwise exactly one space is taken, and
    // further spaces belong to the text.
    if (!rest.empty()) {
        if (rest[0] != ' ') return "no space between the structured data and the message";
        rest.remove_prefix(1);
    }
    header->text = rest;
    return "";
}

const Element* Find(const Header& header, std::string_view id) {
    for (const Element& element : header.elements) {
        if (element.id == id) return &element;
    }
    return nullptr;
}

const std::string* Value(const Element& element, std::string_view name) {
    for (const Param& param : element.params) {
        if (param.name == name) return &param.value;
    }
    return nullptr;
}

// The values every kind needs, each a fault when it is missing or wrong.
const std::string& Needed(const Element& element, std::string_view name) {
    const std::string* value = Value(element, name);
    if (value == nullptr) throw Fault{std::string(element.id) + " without " + std::string(name)};
    return *value;
}

uint64_t NeededNumber(const Element& element, std::string_view name) {
    uint64_t number;
    if (!Decimal(Needed(element, name), &number)) {
        throw Fault{std::string(element.id) + "'s " + std::string(name) + " is no number"};
    }
    return number;
}

// The row's day is a 16-bit count of days since 1970, so dates run from 19700101 to 21490606,
// which is day 65535. Digits and ValidDate come before DaysOf, which checks nothing itself.
uint16_t NeededDay(const Element& element) {
    const std::string& text = Needed(element, "day");
    unsigned year, month, day;
    if (text.size() != 8 || !Digits(text, 0, 4, &year) || !Digits(text, 4, 2, &month) ||
        !Digits(text, 6, 2, &day) || !ValidDate(year, month, day) || year < 1970 ||
        DaysOf(year, month, day) > UINT16_MAX) {
        throw Fault{std::string(element.id) + "'s day is no YYYYMMDD the store holds"};
    }
    return static_cast<uint16_t>(DaysOf(year, month, day));
}

std::string Optional(const Element& element, std::string_view name) {
    const std::string* value = Value(element, name);
    return value != nullptr ? *value : std::string();
}

uint32_t Instant(const Header& header) { return static_cast<uint32_t>(header.instant); }

// The day comes from the element, not from the header's timestamp. `fid`, `at` and `zb` may be
// absent, but an `at` that is present must be a number.
EntryRow DeviceEntry(const Header& header, const Element& sd) {
    EntryRow row;
    row.device = std::string(header.hostname);
    row.day = NeededDay(sd);
    row.file = Optional(sd, "fid");
    row.offset = NeededNumber(sd, "off");
    if (Value(sd, "at") != nullptr) row.start = NeededNumber(sd, "at");
    row.instant = Instant(header);
    row.utcOffset = header.utcOffset;
    if (!Level(Needed(sd, "lv"), &row.level)) throw Fault{"logpi@32473's lv is no level"};
    const std::string& id = Needed(sd, "pi");
    if (!Hexadecimal(id, &row.moduleId)) throw Fault{"logpi@32473's pi is no hexadecimal id"};
    // An APP-NAME that is "-" or only repeats the id's text carries no name, so the row's module
    // name stays as it was initialized.
    if (header.appName != "-" && header.appName != id) row.moduleName = std::string(header.appName);
    // Only the value "1" marks the text as escaped; any other text is stored byte for byte, since
    // unescaping it could alter it.
    if (Optional(sd, "zb") == "1") {
        row.text = reader::UnescapedText(header.text);
    } else {
        row.text = std::string(header.text);
    }
    return row;
}

// FNV-1a: xor first, then multiply modulo 2^64. The cast keeps a byte above 0x7f from being
// sign-extended into the upper bits. The result serves as ForeignEntry's row key, so another hash
// would make a message sent again a new row.
uint64_t Fnv1a64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

// A message of another sender: what its header says. Its key is a hash of
// the message, so the same message sent again is the same row.
EntryRow ForeignEntry(const Header& header, std::string_view line) {
    EntryRow row;
    row.device = std::string(header.hostname);
    // The UTC range check in ReadHeader does not cover the local date: 1969-12-31T23:30:00-01:00
    // is an instant in range but falls on day -1.
    if (header.localDays < 0 || header.localDays > UINT16_MAX) throw Fault{"a date out of the store's range"};
    row.day = static_cast<uint16_t>(header.localDays);
    // The whole line is hashed, priority and timestamp included, so equal texts with different
    // timestamps are hashed from different bytes.
    row.offset = Fnv1a64(line);
    row.instant = Instant(header);
    row.utcOffset = header.utcOffset;
    row.level = LevelOfSeverity(header.severity);
    if (header.appName != "-") row.moduleName = std::string(header.appName);
    row.text = std::string(header.text);
    return row;
}

// `file` fills the row's name while `fid` fills its file; the range runs from start, taken from
// `from`, to offset, taken from `to`. Of these only `fid` may be absent.
GapRow Gap(const Header& header, const Element& sd) {
    GapRow row;
    row.device = std::string(header.hostname);
    row.day = NeededDay(sd);
    row.name = Needed(sd, "file");
    row.file = Optional(sd, "fid");
    row.start = NeededNumber(sd, "from");
    row.offset = NeededNumber(sd, "to");
    row.text = std::string(header.text);
    row.sent = Instant(header);
    return row;
}

ManifestRow Manifest(const Header& header, const Element& sd) {
    ManifestRow row;
    row.device = std::string(header.hostname);
    row.day = NeededDay(sd);
    row.file = Needed(sd, "fid");
    row.entries = NeededNumber(sd, "entries");
    row.bytes = NeededNumber(sd, "bytes");
    row.hash = Needed(sd, "hash");
    if (Value(sd, "skipped") != nullptr) row.skipped = NeededNumber(sd, "skipped");
    row.sent = Instant(header);
    return row;
}

FactsRow Facts(const Header& header, const Element& sd) {
    FactsRow row;
    row.device = std::string(header.hostname);
    // Neither value is required. With a name given twice the last one wins here, whereas Value
    // returns the first.
    for (const Param& param : sd.params) {
        if (param.name == "zone") row.zone = param.value;
        if (param.name == "names") row.names = param.value;
    }
    row.sent = Instant(header);
    return row;
}

}  // namespace

int32_t LevelOfSeverity(int severity) {
    if (severity <= 2) return 100;
    if (severity == 3) return 75;
    if (severity == 4) return 50;
    if (severity <= 6) return 25;
    return 0;
}

ReceivedMessage ReadMessage(std::string_view line) {
    Header header;
    const std::string why = ReadHeader(line, &header);
    if (!why.empty()) return RejectRow{why, std::string(line)};
    try {
        // The order decides for a line with several known elements: the entry id comes before gap,
        // manifest and facts, and the others are ignored.
        if (const Element* sd = Find(header, kEntryId)) return DeviceEntry(header, *sd);
        if (const Element* sd = Find(header, kGapId)) return Gap(header, *sd);
        if (const Element* sd = Find(header, kManifestId)) return Manifest(header, *sd);
        if (const Element* sd = Find(header, kFactsId)) return Facts(header, *sd);
        return ForeignEntry(header, line);
    } catch (const Fault& fault) {
        return RejectRow{fault.reason, std::string(line)};
    }
}

}  // namespace logpi::store
