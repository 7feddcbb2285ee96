#include "logging/plain_log_message.h"

#include <cstdint>
#include <cstring>

namespace logpi {
namespace {

class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : at_(bytes.data()), end_(at_ + bytes.size()) {}

    bool AtEnd() const { return at_ == end_; }
    bool Take(std::string_view literal) {
        if (static_cast<size_t>(end_ - at_) < literal.size() ||
            std::memcmp(at_, literal.data(), literal.size()) != 0) {
            return false;
        }
        at_ += literal.size();
        return true;
    }
    // Digits up to the closing quote, of a value that fits in 32 bits: the
    // C library's scan leaves larger ones to its own rules.
    bool TakeNumber(int32_t* value) {
        int64_t number = 0;
        const char* const start = at_;
        for (; at_ != end_ && *at_ >= '0' && *at_ <= '9'; ++at_) {
            number = number * 10 + (*at_ - '0');
            if (number > INT32_MAX) return false;
        }
        if (at_ == start || !Take("\"")) return false;
        *value = static_cast<int32_t>(number);
        return true;
    }
    // Up to the next "<": printable ASCII but "&", single blanks between
    // other bytes, so that no reading of white space or entities changes it.
    bool TakeText(std::string_view* text) {
        const char* const start = at_;
        char previous = ' ';
        for (; at_ != end_ && *at_ != '<'; previous = *at_++) {
            const char c = *at_;
            if (c < ' ' || c > '~' || c == '&' || (c == ' ' && previous == ' ')) return false;
        }
        if (at_ == start || previous == ' ') return false;
        *text = std::string_view(start, static_cast<size_t>(at_ - start));
        return true;
    }

  private:
    const char* at_;
    const char* const end_;
};

}  // namespace

bool ReadPlainLogMessage(std::string_view document, PlainLogMessage* message) {
    Cursor cursor(document);
    const bool wrapped = cursor.Take("<Tuka>");
    if (!cursor.Take("<log_msg")) return false;
    PlainLogMessage read;
    while (!cursor.Take(">")) {
        if (!read.hasLevel && cursor.Take(" level=\"")) {
            if (!cursor.TakeNumber(&read.level)) return false;
            read.hasLevel = true;
        } else if (!read.hasTime && cursor.Take(" Time=\"")) {
            if (!cursor.TakeNumber(&read.time)) return false;
            read.hasTime = true;
        } else {
            return false;
        }
    }
    if (!cursor.TakeText(&read.text) || !cursor.Take("</log_msg>")) return false;
    if (wrapped && !cursor.Take("</Tuka>")) return false;
    if (!cursor.AtEnd()) return false;
    *message = read;
    return true;
}

}  // namespace logpi
