/*
 * Turns log entries into text for people and programs, one printer class for each output format.
 * Entries go in through Print, EndOfDay pushes out what has gathered, and Finish closes the
 * output. The line printers collect text in a buffer and write it in large pieces; the XML printer
 * holds a day's entries by folder until the day ends. Shared helpers format times, levels and
 * module names and escape bytes. Stream errors surface as exceptions through CheckOutput, which
 * has to run soon after the write it judges because it reads errno.
 */
#include "host/logcore/output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "base/core_channel.h"
#include "host/logcore/level_names.h"
#include "host/logcore/session.h"
#include "search/search_reply.h"

namespace logpi::logcore {
namespace {

constexpr const char* kColorOff = "\033[0m";
constexpr std::string_view kUnknownTime = "(time unknown)";
// The plug-in's name for a module it was never told of.
constexpr std::string_view kUnnamedModule = "invalid";
// What a printer holds before it writes: large writes, few system calls.
constexpr size_t kWriteAt = 64 * 1024;

// Empty for a negative time, for one the C library cannot break down, and for a text too long for
// the buffer, where strftime returns 0.
std::string ClockText(int64_t time, const char* format, bool utc) {
    if (time < 0) return "";
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    if ((utc ? gmtime_r(&seconds, &broken) : localtime_r(&seconds, &broken)) == nullptr) return "";
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &broken);
    return std::string(buffer, length);
}

void AppendDecimal(std::string& out, int64_t value) {
    // The longest 64-bit number takes 20 characters with its sign, so to_chars has room enough.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

// Entries come in time order, many in one minute: the minute's text is made
// once. Every zone in use is a whole number of minutes off UTC.
class TimeText {
  public:
    TimeText(const char* minuteFormat, bool utc, bool iso)
        : format_(minuteFormat), utc_(utc), iso_(iso) {}

    // For a time of 0 or later.
    void AppendTo(std::string& out, int64_t time) {
        // Time 125 gives minute 120 and second 5, shown as ":05". A negative time would give a
        // negative remainder and no valid digits.
        const int64_t minute = time - time % 60;
        // minute_ starts at -1, which is no multiple of 60, so the first call fills the texts.
        if (minute != minute_) {
            minute_ = minute;
            prefix_ = ClockText(minute, format_, utc_);
            suffix_.clear();
            if (iso_) {
                // The offset is made anew with each minute because it changes when daylight saving
                // time starts or ends. "+0100" becomes "+01:00".
                suffix_ = ClockText(minute, "%z", utc_);
                if (suffix_.size() >= 5) suffix_.insert(suffix_.size() - 2, ":");
            }
        }
        const auto second = static_cast<int>(time % 60);
        out += prefix_;
        const char seconds[3] = {':', static_cast<char>('0' + second / 10),
                                 static_cast<char>('0' + second % 10)};
        out.append(seconds, 3);
        out += suffix_;
    }

  private:
    const char* format_;
    bool utc_, iso_;
    int64_t minute_ = -1;
    std::string prefix_, suffix_;
};

// Eight bytes at a time: whether any of them is below 0x20, at or above
// 0x80, or one of the two given.
bool AnyOutside(uint64_t word, uint64_t first, uint64_t second) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    // Marks the high bit of a zero byte: taking 1 from it borrows, and ~w drops bytes that had the
    // high bit before. A borrow may also mark the byte above a zero one, but without a zero byte
    // nothing is marked, so the answer for the whole word is exact.
    const auto zeroIn = [](uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    // kOnes times a byte repeats it eight times. XOR with that turns a matching byte into zero,
    // subtracting 0x20 leaves the high bit set in bytes below it, and `word` itself brings the
    // bytes from 0x80 up.
    return ((word | ((word - kOnes * 0x20) & ~word) | zeroIn(word ^ (kOnes * first)) |
             zeroIn(word ^ (kOnes * second))) &
            kHigh) != 0;
}

uint64_t Load8(const char* bytes) {
    uint64_t word;
    // memcpy allows any alignment. The byte order does not matter, as the callers ask about any of
    // the eight bytes, not which.
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The length of the UTF-8 sequence at `p`, or 0 when it is none; then
// `*bad` is the length of its longest beginning that could have become one.
size_t Utf8Sequence(const unsigned char* p, const unsigned char* end, size_t* bad) {
    const unsigned char lead = *p;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and
    // leads above 0xF4 lie past U+10FFFF; they all end in the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrower ranges of the second byte keep out overlong forms after 0xE0 and 0xF0,
        // surrogates after 0xED and values past U+10FFFF after 0xF4.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        // The end is tested first, so a sequence cut off by the end of the text is not read past
        // it. For E2 82 41, `*bad` becomes 2: the two bytes count as one bad sequence and 41 is
        // looked at afresh.
        if (p + i >= end || p[i] < low || p[i] > high) {
            *bad = i;
            return 0;
        }
        // The narrowed range holds for the second byte alone.
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// `text` as the inside of a JSON string, in one pass: what is no UTF-8 as
// U+FFFD, one for each bad sequence. False when there was any.
bool AppendJsonText(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    bool valid = true;
    const char* run = text.data();  // the bytes since the last escape go out as they are
    const char* p = run;
    const char* const end = text.data() + text.size();
    while (p < end) {
        // Skips eight plain bytes at once. A block with a special byte in it is walked byte by
        // byte below, and the block test is tried again after each step.
        if (end - p >= 8 && !AnyOutside(Load8(p), '"', '\\')) {
            p += 8;
            continue;
        }
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++p;
            continue;
        }
        if (byte >= 0x80) {
            size_t bad = 0;
            const size_t length = Utf8Sequence(reinterpret_cast<const unsigned char*>(p),
                                               reinterpret_cast<const unsigned char*>(end), &bad);
            if (length > 0) {
                // A valid sequence stays part of the run and is copied with it later.
                p += length;
                continue;
            }
            // The run before the bad bytes must go out first to keep the order. `bad` is at least
            // 1, so the loop moves on.
            out.append(run, static_cast<size_t>(p - run));
            out += "\xEF\xBF\xBD";
            valid = false;
            p += bad;
            run = p;
            continue;
        }
        out.append(run, static_cast<size_t>(p - run));
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default: {
                const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
                out.append(escaped, 6);
            }
        }
        run = ++p;
    }
    out.append(run, static_cast<size_t>(p - run));
    return valid;
}

// Drops the word on validity, so a bad byte in a name becomes U+FFFD without further notice. Entry
// texts call AppendJsonText directly, as the result matters there.
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    AppendJsonText(out, text);
    out += '"';
}

void AppendBase64(std::string& out, std::string_view bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    for (; left >= 3; p += 3, left -= 3) {
        // Three bytes make 24 bits, cut into four digits of 6 bits: "Man" becomes "TWFu".
        const uint32_t group = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        const char digits[4] = {kDigits[group >> 18], kDigits[(group >> 12) & 63],
                                kDigits[(group >> 6) & 63], kDigits[group & 63]};
        out.append(digits, 4);
    }
    if (left > 0) {
        // One byte left gives two digits and "==", two bytes give three digits and "=": "M"
        // becomes "TQ==" and "Ma" becomes "TWE=".
        const uint32_t group = uint32_t{p[0]} << 16 | (left == 2 ? uint32_t{p[1]} << 8 : 0);
        out += kDigits[group >> 18];
        out += kDigits[(group >> 12) & 63];
        out += left == 2 ? kDigits[(group >> 6) & 63] : '=';
        out += '=';
    }
}

// Control bytes as \xNN, every other byte as it is.
void AppendVisible(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    const char* run = text.data();
    const char* p = run;
    const char* const end = text.data() + text.size();
    while (p < end) {
        // Bytes at or above 0x80 are fine here; 0x7F is looked at one by one.
        if (end - p >= 8 && !AnyOutside(Load8(p) & 0x7F7F7F7F7F7F7F7Full, 0x7F, 0x7F)) {
            p += 8;
            continue;
        }
        const auto byte = static_cast<unsigned char>(*p);
        // A byte such as 0x85 looks like 0x05 to the masked block test and stops it, but passes
        // here unchanged.
        if (byte >= 0x20 && byte != 0x7F) {
            ++p;
            continue;
        }
        out.append(run, static_cast<size_t>(p - run));
        // A stored 0x1B shows as \x1b instead of starting a terminal sequence. A backslash in the
        // text is not doubled, so this form is for reading and cannot be turned back with
        // certainty.
        const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        out.append(escaped, 4);
        run = ++p;
    }
    out.append(run, static_cast<size_t>(p - run));
}

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The columns fmt gives `text` when it pads it: a UTF-8 character takes one
// (two when it is wide), whatever its bytes; never more than its bytes.
size_t DisplayWidth(std::string_view text) {
    if (IsAscii(text)) return text.size();
    // fmt pads to `room` columns with one-byte blanks, so the bytes it adds are the columns left
    // over. "é" has 2 bytes and room 3; fmt makes 4 bytes, 2 of them padding, which leaves a width
    // of 1.
    const size_t room = text.size() + 1;
    return room - (fmt::formatted_size("{:<{}}", text, room) - text.size());
}

void AppendPadded(std::string& out, std::string_view text, size_t width) {
    out += text;
    const size_t used = DisplayWidth(text);
    // A text as wide as `width` or wider is neither cut nor followed by a blank.
    if (used < width) out.append(width - used, ' ');
}

// The name the reader shows for an entry's module; `buffer` holds an id.
std::string_view ModuleOf(const Entry& entry, char (&buffer)[16]) {
    // The result points into the entry or into `buffer`, so both must outlive its use. The id
    // stands in only where the name is the one for unnamed modules.
    if (!entry.moduleId || entry.module != kUnnamedModule) return entry.module;
    buffer[0] = '0';
    buffer[1] = 'x';
    const auto end = std::to_chars(buffer + 2, buffer + sizeof buffer, *entry.moduleId, 16).ptr;
    return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

// The level names a printer shows, looked up without making a text.
class LevelNames {
  public:
    // Without configured levels the built-in ones are used; the two are not mixed. Widths are
    // measured once here, not for each entry.
    explicit LevelNames(const std::vector<LevelDefinition>& levels) {
        if (levels.empty()) {
            for (const host::NamedLevel& level : host::kNamedLevels) {
                names_.push_back({level.value, level.name, DisplayWidth(level.name)});
            }
        } else {
            for (const LevelDefinition& level : levels) {
                names_.push_back({level.value, level.name, DisplayWidth(level.name)});
            }
        }
    }

    // Null for a level without a name.
    const std::string* NameOf(int32_t level) const {
        for (const Named& named : names_) {
            if (named.value == level) return &named.name;
        }
        return nullptr;
    }

    // Appends the name, or the number; returns its width in columns.
    size_t AppendTo(std::string& out, int32_t level) const {
        for (const Named& named : names_) {
            if (named.value == level) {
                out += named.name;
                return named.width;
            }
        }
        // The digits and the sign are ASCII, so bytes added are columns.
        const size_t before = out.size();
        AppendDecimal(out, level);
        return out.size() - before;
    }

    size_t widest() const {
        size_t width = 0;
        for (const Named& named : names_) width = std::max(width, named.width);
        return width;
    }

  private:
    struct Named {
        int32_t value;
        std::string name;
        size_t width;
    };
    std::vector<Named> names_;
};

// What every printer of lines shares: the text it has yet to write.
class LinePrinter : public EntryPrinter {
  public:
    // The room past the threshold lets an entry of up to 4096 bytes cross it without a new
    // allocation.
    explicit LinePrinter(FILE* out) : out_(out) { text_.reserve(kWriteAt + 4096); }
    ~LinePrinter() override {
        // Left by an error: what was made still goes out, as far as it can.
        if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), out_);
    }

    void Separator() override {
        text_ += "--\n";
        WriteIfFull();
    }
    void EndOfDay() override {
        Write();
        // Output that stdio still holds may fail only when flushed, hence the check after it and
        // not just after fwrite.
        std::fflush(out_);
        CheckOutput(out_);
    }
    void Finish() override { EndOfDay(); }

  protected:
    void WriteIfFull() {
        if (text_.size() >= kWriteAt) Write();
    }
    void Write() {
        if (text_.empty()) return;
        const size_t written = std::fwrite(text_.data(), 1, text_.size(), out_);
        const bool whole = written == text_.size();
        // Cleared before the checks, which may throw; otherwise the destructor would write the
        // same text a second time.
        text_.clear();
        // Comes before the test for a short write, so that a closed pipe is reported as
        // OutputClosed and not as a general Failure.
        CheckOutput(out_);
        if (!whole) throw Failure("cannot write the output");
    }

    FILE* out_;
    std::string text_;
};

class TablePrinter final : public LinePrinter {
  public:
    TablePrinter(FILE* out, Presentation how)
        : LinePrinter(out),
          how_(std::move(how)),
          levels_(how_.levels),
          times_("%Y-%m-%d %H:%M", how_.utc, false) {
        // The least widths are those of the headings: 5 for LEVEL, 6 for MODULE and FOLDER.
        levelWidth_ = std::max<size_t>(5, levels_.widest());
        moduleWidth_ = 6;
        for (const std::string& name : how_.moduleNames) {
            moduleWidth_ = std::max(moduleWidth_, DisplayWidth(name));
        }
        // With one folder or none, folderWidth_ stays 0, which makes Print leave the column out.
        if (how_.folderLabels.size() > 1) {
            folderWidth_ = 6;
            for (const std::string& label : how_.folderLabels) {
                folderWidth_ = std::max(folderWidth_, DisplayWidth(label));
            }
        }
    }

    void Print(const Entry& entry) override {
        // The heading waits for the first entry, so that a run without entries can print its own
        // line in Finish instead.
        if (!headed_) {
            headed_ = true;
            // 21 is the 19 columns of a time such as "2024-01-05 08:00:00" and the gap of two.
            AppendPadded(text_, how_.utc ? "TIME (UTC)" : "TIME", 21);
            if (folderWidth_ > 0) AppendPadded(text_, "FOLDER", folderWidth_ + 2);
            AppendPadded(text_, "LEVEL", levelWidth_ + 2);
            AppendPadded(text_, "MODULE", moduleWidth_ + 2);
            text_ += "TEXT\n";
        }
        if (entry.time < 0) {
            AppendPadded(text_, kUnknownTime, 21);
        } else {
            times_.AppendTo(text_, entry.time);
            text_ += "  ";
        }
        if (folderWidth_ > 0) {
            // A negative folder turns into a huge number and fails the range test, so its cell
            // stays blank.
            const auto folder = static_cast<size_t>(entry.folder);
            AppendPadded(text_,
                         folder < how_.folderLabels.size() ? how_.folderLabels[folder] : "",
                         folderWidth_ + 2);
        }
        const char* on = how_.color ? LevelColor(entry.level) : "";
        if (on[0] != '\0') text_ += on;
        // The width comes back from AppendTo because color codes take bytes but no columns;
        // measuring text_ would upset the alignment. The color ends before the padding, so a
        // background does not run into the gap.
        const size_t width = levels_.AppendTo(text_, entry.level);
        if (on[0] != '\0') text_ += kColorOff;
        text_.append((width < levelWidth_ ? levelWidth_ - width : 0) + 2, ' ');
        char id[16];
        AppendPadded(text_, ModuleOf(entry, id), moduleWidth_ + 2);
        AppendVisible(text_, entry.text);
        text_ += '\n';
        WriteIfFull();
    }

    void Finish() override {
        if (!headed_) text_ += "No entries.\n";
        EndOfDay();
    }

  private:
    // Must stay the first member: levels_ and times_ are built from it after the parameter has
    // been moved away.
    Presentation how_;
    LevelNames levels_;
    TimeText times_;
    size_t levelWidth_ = 0, moduleWidth_ = 0, folderWidth_ = 0;
    bool headed_ = false;
};

// journalctl's short-iso, with the module for its program and the folder
// for its host: "2024-01-05T08:00:00+01:00 gw1 Sensors Critical: text".
class ShortIsoPrinter final : public LinePrinter {
  public:
    ShortIsoPrinter(FILE* out, Presentation how)
        : LinePrinter(out),
          how_(std::move(how)),
          levels_(how_.levels),
          times_("%Y-%m-%dT%H:%M", how_.utc, true),
          folders_(how_.folderLabels.size() > 1) {}

    void Print(const Entry& entry) override {
        if (entry.time < 0) {
            text_ += kUnknownTime;
        } else {
            times_.AppendTo(text_, entry.time);
        }
        text_ += ' ';
        const auto folder = static_cast<size_t>(entry.folder);
        // One folder needs no label on the line; an index outside the labels leaves it out too.
        if (folders_ && folder < how_.folderLabels.size()) {
            AppendVisible(text_, how_.folderLabels[folder]);
            text_ += ' ';
        }
        char id[16];
        AppendVisible(text_, ModuleOf(entry, id));
        text_ += ' ';
        levels_.AppendTo(text_, entry.level);
        text_ += ": ";
        AppendVisible(text_, entry.text);
        text_ += '\n';
        WriteIfFull();
    }

  private:
    // Declared first, as levels_, times_ and folders_ are initialized from it.
    Presentation how_;
    LevelNames levels_;
    TimeText times_;
    bool folders_;
};

// One result document per date and folder, built by the plug-in's own
// document code from the entries in the order shown, and the closing
// document without entries at the end, as a search sends them.
class XmlPrinter final : public EntryPrinter {
  public:
    explicit XmlPrinter(FILE* out) : out_(out), reply_(channel_, kLogcoreModuleId) {}

    // Keeps a copy, since a document holds the entries of one folder while they may arrive with
    // the folders mixed.
    void Print(const Entry& entry) override { day_[entry.folder].push_back(entry); }

    void EndOfDay() override {
        // The map gives the documents in ascending order of folder index; a folder without entries
        // that day has none.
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
        // Entries still held must come out before the closing document, which is written even when
        // there were no entries at all.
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
    // Declared before reply_, whose constructor takes it, so it is made first and destroyed last.
    CoreChannel channel_;
    SearchReply reply_;
    std::map<int, std::vector<Entry>> day_;
};

class JsonLinesPrinter final : public LinePrinter {
  public:
    JsonLinesPrinter(FILE* out, Presentation how) : LinePrinter(out), json_(std::move(how)) {}

    void Print(const Entry& entry) override {
        json_.AppendTo(text_, entry);
        // A newline within an entry is escaped as \n, so this one alone ends the object and each
        // line holds one.
        text_ += '\n';
        WriteIfFull();
    }
    // A line that is no JSON would break the stream.
    void Separator() override {}

  private:
    EntryJson json_;
};

// The day-file lines as stored, or the texts alone.
class BytesPrinter final : public LinePrinter {
  public:
    BytesPrinter(FILE* out, std::string Entry::*field) : LinePrinter(out), field_(field) {}
    void Print(const Entry& entry) override {
        // The member pointer lets one class serve both formats: kRaw passes &Entry::line and kCat
        // passes &Entry::text. Control bytes are not escaped as they are in the table.
        text_ += entry.*field_;
        text_ += '\n';
        WriteIfFull();
    }

  private:
    std::string Entry::*field_;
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
    // Whole values go without decimals: 1048576 gives "1 MiB", while 1536 gives "1.50 KiB".
    if (unit == 0 || value == static_cast<double>(static_cast<long long>(value))) {
        std::snprintf(buffer, sizeof buffer, "%.0f %s", value, kUnits[unit]);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f %s", value, kUnits[unit]);
    }
    return buffer;
}

long long NowMilliseconds() {
    using namespace std::chrono;
    // The steady clock keeps the intervals right when the system time is set.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Each reason against color is enough by itself, and the terminal test decides what is left. An
// empty NO_COLOR counts as unset, and a missing TERM does not rule color out.
bool WantColor(FILE* stream, bool noColorFlag) {
    if (noColorFlag) return false;
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && noColor[0] != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return isatty(fileno(stream)) != 0;
}

const char* LevelColor(int32_t level) {
    // The tests must run from the highest level down: 80 passes the first and stops at bold red.
    // The empty string tells the table to write no codes at all.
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
    // The built-in names serve only when no levels are given; a level missing from a given list is
    // shown as its number.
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
    // Puts the colon into the offset, "+0100" to "+01:00"; the size test spares the empty text of
    // an unknown time.
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

std::string VisibleText(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    AppendVisible(visible, text);
    return visible;
}

std::string ModuleShown(const std::string& name, std::optional<uint32_t> id) {
    // The same rule as in ModuleOf, for callers that need a string of their own; the two must
    // change together.
    if (!id || name != kUnnamedModule) return name;
    return fmt::format("0x{:x}", *id);
}

void CheckOutput(FILE* out) {
    if (std::ferror(out) == 0) return;
    const int error = errno;
    // EPIPE means that the reader has gone, as when the output is piped into head. It gets here
    // only where SIGPIPE does not end the process first. The stream's error mark stays set, so
    // later calls fail as well.
    if (error == EPIPE) throw OutputClosed();
    throw Failure(std::string("cannot write the output: ") + std::strerror(error));
}

// Holds the types of the unnamed namespace, so that the header need not know them.
struct EntryJson::Times {
    Times(bool utc, const std::vector<LevelDefinition>& named)
        : text("%Y-%m-%dT%H:%M", utc, true), levels(named) {}
    TimeText text;
    LevelNames levels;
};

EntryJson::EntryJson(Presentation how)
    : how_(std::move(how)), times_(std::make_unique<Times>(how_.utc, how_.levels)) {}

// Defined here because unique_ptr needs the complete Times to delete it.
EntryJson::~EntryJson() = default;

// Reuses one buffer to save allocations; the reference shows the new text after the next call.
std::string& EntryJson::Of(const Entry& entry) {
    text_.clear();
    AppendTo(text_, entry);
    return text_;
}

void EntryJson::AppendTo(std::string& out, const Entry& entry) {
    out += "{\"time\":";
    if (entry.time < 0) {
        out += "null";
    } else {
        out += '"';
        times_->text.AppendTo(out, entry.time);
        out += '"';
    }
    // Written even when "time" is null, and then as the negative number the entry carries.
    out += ",\"epoch\":";
    AppendDecimal(out, entry.time);
    out += ",\"level\":";
    AppendDecimal(out, entry.level);
    out += ",\"level_name\":";
    if (const std::string* name = times_->levels.NameOf(entry.level)) {
        AppendJsonString(out, *name);
    } else {
        out += "null";
    }
    out += ",\"module\":";
    char id[16];
    AppendJsonString(out, ModuleOf(entry, id));
    // "module" may show a name, so the number gets a field of its own, left out when the entry has
    // no id.
    if (entry.moduleId) {
        out += ",\"module_id\":";
        AppendDecimal(out, *entry.moduleId);
    }
    const auto folder = static_cast<size_t>(entry.folder);
    // Unlike the line formats, this names the folder even when there is just one label.
    if (folder < how_.folderLabels.size()) {
        out += ",\"folder\":";
        AppendJsonString(out, how_.folderLabels[folder]);
    }
    if (how_.dayFiles != nullptr && entry.dayFile >= 0 &&
        static_cast<size_t>(entry.dayFile) < how_.dayFiles->size()) {
        out += ",\"day_file\":";
        AppendJsonString(out, (*how_.dayFiles)[static_cast<size_t>(entry.dayFile)]);
    }
    out += ",\"text\":\"";
    const bool valid = AppendJsonText(out, entry.text);
    out += '"';
    // U+FFFD loses the bytes it replaces, so the whole original text follows in Base64. A text of
    // the single byte 0xFF gives "text_bytes":"/w==".
    if (!valid) {
        out += ",\"text_bytes\":\"";
        AppendBase64(out, entry.text);
        out += '"';
    }
    out += '}';
}

std::unique_ptr<EntryPrinter> MakeEntryPrinter(Format format, FILE* out, Presentation how) {
    switch (format) {
        case Format::kXml:
            return std::make_unique<XmlPrinter>(out);
        case Format::kJsonl:
            return std::make_unique<JsonLinesPrinter>(out, std::move(how));
        case Format::kRaw:
            return std::make_unique<BytesPrinter>(out, &Entry::line);
        case Format::kCat:
            return std::make_unique<BytesPrinter>(out, &Entry::text);
        case Format::kShortIso:
            return std::make_unique<ShortIsoPrinter>(out, std::move(how));
        // Leaves the switch for the return below, which also serves a value outside the listed
        // formats.
        case Format::kTable:
            break;
    }
    return std::make_unique<TablePrinter>(out, std::move(how));
}

void PrintConfiguration(FILE* out, const Configuration& configuration) {
    std::fprintf(out, "Maximum log age:     %d days\n", configuration.maximumLogAge);
    std::fprintf(out, "Minimum free space:  %.0f bytes", configuration.minimumFreeBytes);
    // Below 1024 the text in brackets would only repeat the number of bytes.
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

// Takes the line off the terminal when the counter goes out of scope, on an exception too.
ProgressCounter::~ProgressCounter() { Clear(); }

void ProgressCounter::Add(size_t entries) {
    count_ += entries;
    if (!active_) return;
    const long long now = NowMilliseconds();
    // Draws at most once in 100 ms, though count_ has grown already; the first call draws at once.
    if (shown_ && now - lastShownMs_ < 100) return;
    lastShownMs_ = now;
    shown_ = true;
    // Goes back to the start and erases the line, so no end of a longer text stays behind.
    std::fprintf(stderr, "\r\033[Ksearching: %zu entries received", count_);
    std::fflush(stderr);
}

void ProgressCounter::Clear() {
    // Nothing is written unless a line is showing, so repeated calls are harmless. With shown_
    // reset, the next Add draws without waiting.
    if (!shown_) return;
    shown_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace logpi::logcore
