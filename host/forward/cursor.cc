/*
 * Turns the forwarding state into text and back, and keeps that text in one file. ParseState picks
 * a parser by the header line: versions 2 and 3 go through ParseFiles, version 1 through
 * ParseCursor, both built on ForEachSetting and the strict field readers, so one bad line refuses
 * the whole text. StateText writes version 3, or version 1 while `single` is set. LoadState
 * bounds, reads and parses the file, and SaveState replaces it through a synced temporary file and
 * a rename. The functions share no state; what they touch on disk goes through the Env they are
 * given.
 */
#include "host/forward/cursor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "search/day_file_walk.h"

namespace logpi::forward {
namespace {

// Each header ends in its line feed, so comparing the text with it covers the whole first line,
// and its length is where the settings begin.
constexpr const char* kHeader = "logcore forward cursor 1\n";
constexpr const char* kHeader2 = "logcore forward cursor 2\n";
// Version 3 adds each file's version before its name.
constexpr const char* kHeader3 = "logcore forward cursor 3\n";
// A line of about 70 bytes a day file: years of day files.
constexpr size_t kMaxCursorBytes = 1 << 20;

// "/var/lib/state" gives "/var/lib", "/state" gives "/" and a bare "state" gives ".", so the
// result can be synced as a directory in each case.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Hands each KEY=VALUE line of `text` from `at` on to `take`; false when a
// line is not of that form, has no line feed, or `take` refuses it.
bool ForEachSetting(const std::string& text, size_t at,
                    const std::function<bool(const std::string&, const std::string&)>& take) {
    // Text that ends right after the header passes with no call to `take`; the callers notice the
    // absent settings through their `seen` flags.
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // The first equals sign splits the line, so a value may hold more of them: "file=a=b" has
        // the key "file" and the value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos ||
            !take(line.substr(0, equals), line.substr(equals + 1))) {
            return false;
        }
    }
    return true;
}

// Takes decimal digits alone, without sign or blanks, and leaves `value` untouched on failure.
// Twenty digits are the most a 64-bit number needs.
bool ReadNumber(const std::string& text, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // The product may wrap, and dividing back shows it: 18446744073709551616 reaches
        // 1844674407370955161, then the digit 6 wraps `next` to 0, and 0 / 10 is not the number
        // before. Without this a huge offset would read as a small one.
        const uint64_t next = number * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != number) return false;
        number = next;
    }
    *value = number;
    return true;
}

// Reads what HashText writes: "-" for no hash, else exactly 16 lowercase hex digits. An absent
// hash is thus a success with an empty optional, not a failure.
bool ReadHash(const std::string& text, std::optional<uint64_t>* hash) {
    if (text == "-") {
        hash->reset();
        return true;
    }
    if (text.size() != 16) return false;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    *hash = value;
    return true;
}

std::string HashText(const std::optional<uint64_t>& hash) { return hash ? HashHex(*hash) : "-"; }

// The name must stay one entry of the log directory and one line of the state file, so a slash, a
// line feed, "." and ".." are refused.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\n') == std::string::npos && name != "." && name != "..";
}

// "INODE SIZE OFFSET HASH [VERSION] NAME": the name last, as it may hold
// spaces; the version from version 3 on.
std::optional<SentFile> ParseSentFile(const std::string& value, bool versioned) {
    SentFile file;
    std::string fields[5];
    // With a version, "12 500 300 - 2 20240102.txt" gives inode 12, size 500, offset 300, no hash,
    // version 2 and the name. Without one, four fields are cut off and the rest, spaces included,
    // is the name.
    const size_t count = versioned ? 5 : 4;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t space = value.find(' ', at);
        if (space == std::string::npos) return std::nullopt;
        fields[i] = value.substr(at, space - at);
        at = space + 1;
    }
    file.dayFile = value.substr(at);
    // An offset past the size last seen contradicts itself, so the line counts as damaged rather
    // than being cut back to the size.
    if (!ReadNumber(fields[0], &file.inode) || !ReadNumber(fields[1], &file.size) ||
        !ReadNumber(fields[2], &file.offset) || !ReadHash(fields[3], &file.hash) ||
        (versioned && !ReadNumber(fields[4], &file.version)) || !IsPlainName(file.dayFile) ||
        file.offset > file.size) {
        return std::nullopt;
    }
    return file;
}

// "ENTRIES SKIPPED HASH NAME", of the file of that name.
bool ParseTally(const std::string& value, std::map<std::string, Tally>* tallies) {
    std::string fields[3];
    size_t at = 0;
    for (std::string& field : fields) {
        const size_t space = value.find(' ', at);
        if (space == std::string::npos) return false;
        field = value.substr(at, space - at);
        at = space + 1;
    }
    Tally tally;
    std::optional<uint64_t> hash;
    const std::string name = value.substr(at);
    // ReadHash also accepts "-", but a tally without its hash is of no use, hence the extra test
    // of `hash`.
    if (!ReadNumber(fields[0], &tally.entries) || !ReadNumber(fields[1], &tally.skipped) ||
        !ReadHash(fields[2], &hash) || !hash || !IsPlainName(name)) {
        return false;
    }
    tally.hash = *hash;
    // emplace does not overwrite, so a second tally for the same name returns false and fails the
    // whole text.
    return tallies->emplace(name, tally).second;
}

std::optional<ForwardState> ParseFiles(const std::string& text, bool versioned) {
    ForwardState state;
    // Tallies are gathered apart and joined to their files by name after the last line, so a tally
    // line may stand before or after its file line. A tally whose file is not listed is dropped.
    std::map<std::string, Tally> tallies;
    bool seen[3] = {false, false, false};
    uint64_t acknowledged = 0;
    const size_t header = std::strlen(versioned ? kHeader3 : kHeader2);
    const bool read = ForEachSetting(text, header, [&](const std::string& key,
                                                       const std::string& value) {
        if (key == "file") {
            std::optional<SentFile> file = ParseSentFile(value, versioned);
            if (!file) return false;
            state.files.push_back(std::move(*file));
        } else if (key == "tally") {
            return ParseTally(value, &tallies);
        } else if (key == "acknowledged" && !seen[0] && ReadNumber(value, &acknowledged) &&
                   acknowledged <= static_cast<uint64_t>(INT64_MAX)) {
            // The bound above keeps the cast from turning a large number into a negative time.
            state.acknowledgedAt = static_cast<int64_t>(acknowledged);
            seen[0] = true;
        } else if (key == "reconnects" && !seen[1] && ReadNumber(value, &state.reconnects)) {
            seen[1] = true;
        } else if (key == "gaps" && !seen[2] && ReadNumber(value, &state.gaps)) {
            seen[2] = true;
        } else {
            // Reached by an unknown key, a number that does not parse, and a counter given twice,
            // since its `seen` flag is already set.
            return false;
        }
        return true;
    });
    if (!read || !(seen[0] && seen[1] && seen[2])) return std::nullopt;
    for (SentFile& file : state.files) {
        const auto tally = tallies.find(file.dayFile);
        if (tally != tallies.end()) file.tally = tally->second;
    }
    std::sort(state.files.begin(), state.files.end(),
              [](const SentFile& a, const SentFile& b) { return DayFileBefore(a.dayFile, b.dayFile); });
    // After the sort, neighbours must be strictly in order. Two lines for the same day file
    // compare as equal, so neither is before the other and the state is refused instead of one
    // position being chosen.
    for (size_t i = 1; i < state.files.size(); ++i) {
        if (!DayFileBefore(state.files[i - 1].dayFile, state.files[i].dayFile)) return std::nullopt;
    }
    return state;
}

}  // namespace

uint64_t HashBytes(uint64_t hash, const char* bytes, size_t size) {
    // FNV-1a: a few lines with no table, the same on every platform and
    // byte order, and enough to tell a rewritten range from the one that was
    // read; nothing here guards against a writer that wants a collision.
    for (size_t i = 0; i < size; ++i) {
        // The cast matters where char is signed: byte 0xFF would otherwise widen to a negative
        // value and flip the upper bits too. As the hash is the only state, hashing a range in
        // pieces gives the same result as hashing it at once.
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string HashHex(uint64_t hash) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, lowest four bits first, and keeps leading zeros: 0x1a becomes fourteen
    // zeros and "1a". ReadHash depends on the fixed length.
    for (int i = 15, shift = 0; i >= 0; --i, shift += 4) text[i] = kDigits[(hash >> shift) & 15];
    return text;
}

bool operator==(const Tally& a, const Tally& b) {
    return a.entries == b.entries && a.skipped == b.skipped && a.hash == b.hash;
}

// Compares each field, so a new field of SentFile belongs here as well as in StateText and
// ParseSentFile; otherwise a change in it goes unnoticed or is lost on saving.
bool operator==(const SentFile& a, const SentFile& b) {
    return a.dayFile == b.dayFile && a.inode == b.inode && a.size == b.size &&
           a.offset == b.offset && a.hash == b.hash && a.version == b.version &&
           a.tally == b.tally;
}

bool operator==(const ForwardState& a, const ForwardState& b) {
    return a.single == b.single && a.files == b.files && a.acknowledgedAt == b.acknowledgedAt &&
           a.reconnects == b.reconnects && a.gaps == b.gaps;
}

std::string StateText(const ForwardState& state) {
    // The other fields of the state are not written in this case, as the version 1 text has no
    // place for them.
    if (state.single) return CursorText(*state.single);
    std::string text = kHeader3;
    text += "acknowledged=" + std::to_string(state.acknowledgedAt) + "\nreconnects=" +
            std::to_string(state.reconnects) + "\ngaps=" + std::to_string(state.gaps) + "\n";
    for (const SentFile& file : state.files) {
        text += "file=" + std::to_string(file.inode) + " " + std::to_string(file.size) + " " +
                std::to_string(file.offset) + " " + HashText(file.hash) + " " +
                std::to_string(file.version) + " " + file.dayFile + "\n";
        // A line of its own: a state file without it still reads, as one
        // whose tallies are counted again.
        if (file.tally) {
            text += "tally=" + std::to_string(file.tally->entries) + " " +
                    std::to_string(file.tally->skipped) + " " + HashText(file.tally->hash) + " " +
                    file.dayFile + "\n";
        }
    }
    return text;
}

std::optional<ForwardState> ParseState(const std::string& text) {
    if (text.compare(0, std::strlen(kHeader3), kHeader3) == 0) return ParseFiles(text, true);
    if (text.compare(0, std::strlen(kHeader2), kHeader2) == 0) return ParseFiles(text, false);
    // Any other header, an empty text included, ends up here and is refused by ParseCursor's own
    // header check.
    const std::optional<Cursor> single = ParseCursor(text);
    if (!single) return std::nullopt;
    ForwardState state;
    state.single = single;
    return state;
}

std::string CursorText(const Cursor& cursor) {
    return std::string(kHeader) + "file=" + cursor.dayFile + "\ninode=" +
           std::to_string(cursor.inode) + "\nsize=" + std::to_string(cursor.size) +
           "\noffset=" + std::to_string(cursor.offset) + "\n";
}

std::optional<Cursor> ParseCursor(const std::string& text) {
    const std::string header = kHeader;
    if (text.compare(0, header.size(), header) != 0) return std::nullopt;
    Cursor cursor;
    bool seen[4] = {false, false, false, false};
    const bool read = ForEachSetting(text, header.size(), [&](const std::string& key,
                                                               const std::string& value) {
        if (key == "file" && !seen[0]) {
            if (!IsPlainName(value)) return false;
            cursor.dayFile = value;
            seen[0] = true;
        } else if (key == "inode" && !seen[1] && ReadNumber(value, &cursor.inode)) {
            seen[1] = true;
        } else if (key == "size" && !seen[2] && ReadNumber(value, &cursor.size)) {
            seen[2] = true;
        } else if (key == "offset" && !seen[3] && ReadNumber(value, &cursor.offset)) {
            seen[3] = true;
        } else {
            return false;
        }
        return true;
    });
    // The settings may come in any order, so offset and size can be compared only once all four
    // were seen.
    if (!read || !(seen[0] && seen[1] && seen[2] && seen[3]) || cursor.offset > cursor.size) {
        return std::nullopt;
    }
    return cursor;
}

LoadResult LoadState(const std::string& path, ForwardState* state, std::string* error,
                     Env& env) {
    const std::unique_ptr<ReadableFile> file = env.OpenReadableFile(path);
    // A missing file is an ordinary first start and sets no error. errno has to be looked at
    // before any other call can change it.
    if (file == nullptr && errno == ENOENT) return LoadResult::kMissing;
    // One byte more than a cursor may hold tells a file that holds more.
    std::string text(kMaxCursorBytes + 1, '\0');
    size_t got = 0;
    if (file == nullptr || !file->ReadAt(0, &text[0], text.size(), &got)) {
        *error = "cannot read the state file " + path + ": " + std::strerror(errno);
        return LoadResult::kUnreadable;
    }
    text.resize(got);
    // A file over the limit is not parsed at all: its text was cut at the buffer's end, and a cut
    // could fall between two lines and look complete.
    std::optional<ForwardState> parsed = got > kMaxCursorBytes ? std::nullopt : ParseState(text);
    if (!parsed) {
        *error = "the state file " + path +
                 " is damaged; remove it to forward from the start, or repair it";
        return LoadResult::kDamaged;
    }
    *state = std::move(*parsed);
    return LoadResult::kLoaded;
}

bool SaveState(const std::string& path, const ForwardState& state, std::string* error,
               Env& env) {
    const auto failed = [&](const char* what, int why) {
        *error = what + path + ": " + std::strerror(why);
        return false;
    };
    std::string temporary;
    const std::unique_ptr<WritableFile> file = env.CreateUniqueFile(path + ".", &temporary);
    if (file == nullptr) return failed("cannot save the state file ", errno);
    // The data is synced before the rename; otherwise a crash could leave the new name on a file
    // whose content never reached the disk.
    const bool written = file->Append(StateText(state)) && file->Sync();
    // Close may change errno, so the reason of a failed write is kept first. If the write went
    // well and Close failed, errno holds the reason instead.
    const int writeError = errno;
    const bool closed = file->Close();
    if (!written || !closed) {
        failed("cannot save the state file ", written ? errno : writeError);
        env.RemoveFile(temporary);
        return false;
    }
    if (!env.RenameFile(temporary, path)) {
        // The message is built before the temporary file is removed, as the removal may change
        // errno.
        failed("cannot save the state file ", errno);
        env.RemoveFile(temporary);
        return false;
    }
    // The rename is an entry in the folder, and it is the folder's own sync that makes it last
    // through a crash.
    if (!env.SyncDirectory(FolderOf(path))) {
        return failed("cannot sync the folder of the state file ", errno);
    }
    return true;
}

bool CanSaveBeside(const std::string& path, std::string* error, Env& env) {
    if (env.DirectoryExists(path)) {
        *error = "the state file " + path + " is a folder";
        return false;
    }
    // A trial file tells what permissions alone do not: a read-only mount, a
    // missing folder, a process that may override permissions.
    std::string trial;
    // This is the same call with the same prefix as in SaveState, so the trial meets the
    // conditions a later save will meet.
    const std::unique_ptr<WritableFile> file = env.CreateUniqueFile(path + ".", &trial);
    if (file == nullptr) {
        *error = "cannot write the state file's folder " + FolderOf(path) + ": " +
                 std::strerror(errno);
        return false;
    }
    file->Close();
    env.RemoveFile(trial);
    return true;
}

}  // namespace logpi::forward
