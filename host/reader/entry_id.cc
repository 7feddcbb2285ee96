/*
 * Names a stored line by its place, as five fields joined by colons: folder label, day file name,
 * byte offset, time and a mark hashed from the start of the file. Writing and parsing share one
 * set of plain characters, and every other byte travels as a percent escape, so a colon can only
 * be a separator. EntryNamer makes such ids from entries and remembers the marks, so a file is not
 * opened again for each of its lines. An id also converts to a key that sorts lines by day and
 * time.
 */
#include "host/reader/entry_id.h"

#include <cstdio>
#include <memory>
#include <tuple>

#include "host/reader/log_reader.h"
#include "host/reader/number_parse.h"

namespace logpi::reader {
namespace {

// Part of what an id means: another value changes the mark of files with a longer first line, and
// ids handed out earlier no longer equal new ones.
constexpr size_t kMarkedBytes = 256;

bool Plain(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '/' || (c == '-' && !first);
}

// A leading '-' would read as an option, '~' as a home folder, ':' as the
// end of the field.
void PutEscaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (Plain(text[i], i == 0)) {
            out += text[i];
        } else {
            // The text "-a b" becomes "%2Da%20b": the '-' is escaped only because it comes first.
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Refuses bare characters the writer would have escaped, and an empty result. A bare leading '-'
// is accepted here, though PutEscaped never writes one.
std::optional<std::string> Unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (!Plain(text[i], false)) return std::nullopt;
            out += text[i];
            continue;
        }
        // Two digits must follow: "%41" has i + 2 = 2 below its size of 3, while "%4" is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The 32-bit FNV-1a hash; the multiplication is meant to wrap. Bytes go in as unsigned, or those
// from 0x80 up would spread their sign over the upper bits.
uint32_t Fnv1a(const char* bytes, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 16777619u;
    }
    return hash;
}

std::string NameOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool operator==(const EntryId& a, const EntryId& b) {
    return std::tie(a.folder, a.dayFile, a.offset, a.time, a.fileMark) ==
           std::tie(b.folder, b.dayFile, b.offset, b.time, b.fileMark);
}

// The part shared by all lines of a file, so it can be built once; it ends in the colon that
// EntryIdLineText continues from.
std::string EntryIdFileText(const std::string& folder, const std::string& dayFile) {
    std::string text;
    PutEscaped(text, folder);
    text += ':';
    PutEscaped(text, dayFile);
    return text + ':';
}

// Needs at most 51 bytes: 20 for the offset, 20 for the time with its sign, 8 for the mark, two
// colons and the closing null. The pointer returned is at that null, which is not part of the id.
char* PutEntryIdLine(char* into, uint64_t offset, int64_t time, uint32_t fileMark) {
    const int written = std::snprintf(into, kEntryIdLineRoom, "%llu:%lld:%08x",
                                      static_cast<unsigned long long>(offset),
                                      static_cast<long long>(time), static_cast<unsigned>(fileMark));
    return into + written;
}

std::string EntryIdLineText(uint64_t offset, int64_t time, uint32_t fileMark) {
    char numbers[kEntryIdLineRoom];
    return std::string(numbers, PutEntryIdLine(numbers, offset, time, fileMark));
}

std::string EntryIdText(const EntryId& id) {
    return EntryIdFileText(id.folder, id.dayFile) + EntryIdLineText(id.offset, id.time, id.fileMark);
}

std::optional<EntryId> ParseEntryId(std::string_view text) {
    std::vector<std::string_view> fields;
    // Four colons give five fields, empty ones included; any other count is refused below.
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() != 5) return std::nullopt;
    EntryId id;
    const auto folder = Unescaped(fields[0]), dayFile = Unescaped(fields[1]);
    if (!folder || !dayFile) return std::nullopt;
    id.folder = *folder;
    id.dayFile = *dayFile;
    const std::string offset(fields[2]);
    // Nineteen digits fit into 64 unsigned bits whatever they are, so stoull cannot overflow; a
    // twenty-digit offset is refused.
    if (!AllDigits(offset) || offset.size() > 19) return std::nullopt;
    id.offset = std::stoull(offset);
    std::string time(fields[3]);
    const bool negative = !time.empty() && time[0] == '-';
    if (negative) time.erase(0, 1);
    // The sign is off by now, and eighteen digits fit a signed 64-bit number either way, so
    // neither stoll nor the negation can overflow.
    if (!AllDigits(time) || time.size() > 18) return std::nullopt;
    id.time = negative ? -std::stoll(time) : std::stoll(time);
    // Exactly eight hex digits fill the 32 bits, as the writer's zero padding produces.
    if (fields[4].size() != 8) return std::nullopt;
    for (const char c : fields[4]) {
        const int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        id.fileMark = id.fileMark * 16 + static_cast<uint32_t>(digit);
    }
    return id;
}

// Hashes the first line with its line feed, or the first 256 bytes when the line is longer. Once
// either is complete, lines appended to the file leave its mark unchanged.
std::optional<uint32_t> FileMarkOf(Env& env, const std::string& path) {
    const std::unique_ptr<ReadableFile> file = env.OpenReadableFile(path);
    char bytes[kMarkedBytes];
    size_t got = 0;
    if (file == nullptr || !file->ReadAt(0, bytes, sizeof bytes, &got)) return std::nullopt;
    for (size_t i = 0; i < got; ++i) {
        if (bytes[i] == '\n') {
            got = i + 1;
            break;
        }
    }
    return Fnv1a(bytes, got);
}

// Keeps the pointer to dayFiles, not a copy, so the list must outlive the namer. It may be null;
// the IdOf without a list then answers nothing.
EntryNamer::EntryNamer(Env& env, std::vector<std::string> labels,
                       const std::vector<std::string>* dayFiles)
    : env_(env), labels_(std::move(labels)), dayFiles_(dayFiles) {}

std::optional<EntryId> EntryNamer::IdOf(const Entry& entry) {
    if (dayFiles_ == nullptr) return std::nullopt;
    return IdOf(entry, *dayFiles_);
}

std::optional<EntryId> EntryNamer::IdOf(const Entry& entry,
                                        const std::vector<std::string>& dayFiles) {
    const auto dayFile = static_cast<size_t>(entry.dayFile);
    // Refuses the -1 of an unknown day file as well as an index past the list.
    if (entry.dayFile < 0 || dayFile >= dayFiles.size()) return std::nullopt;
    return IdAt(entry, dayFiles[dayFile]);
}

std::optional<EntryId> EntryNamer::IdAt(const Entry& entry, const std::string& path) {
    const auto folder = static_cast<size_t>(entry.folder);
    if (entry.folder < 0 || folder >= labels_.size()) return std::nullopt;
    // With the inode in the key, a file put in another's place under the same path does not
    // inherit the remembered mark.
    const auto key = std::make_pair(path, entry.inode);
    auto known = marks_.find(key);
    if (known == marks_.end()) {
        // A file that cannot be read now keeps the mark of none, which no
        // readable file has but by chance.
        known = marks_.emplace(key, FileMarkOf(env_, path).value_or(0)).first;
    }
    return EntryId{labels_[folder], NameOfPath(path), entry.offset, entry.time, known->second};
}

// The file's date comes before the line's time, so a line with a stray time still sorts within its
// file's day. Lines of one second in one file keep their stored order by offset.
bool operator<(const OrderKey& a, const OrderKey& b) {
    return std::tie(a.date, a.time, a.folder, a.dayFile, a.offset) <
           std::tie(b.date, b.time, b.folder, b.dayFile, b.offset);
}

}  // namespace logpi::reader

namespace logpi::reader {

// The folder is the caller's index, not the id's label, so folders sort in the caller's order.
OrderKey KeyOf(const EntryId& id, size_t folder) {
    return OrderKey{DateOfDayFile(id.dayFile), id.time, folder, id.dayFile, id.offset};
}

}  // namespace logpi::reader
