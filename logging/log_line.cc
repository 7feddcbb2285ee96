/*
 * Appends one finished log line to the caller's string by one of two routes. The untranslated
 * format is put together by hand in a small stack buffer; any other format, or a clock field
 * outside two digits, goes through AppendFormatted. Both must give the same bytes for the same
 * format, so a change to kLogLineFormat has to be made in the hand-written route too.
 */
#include "logging/log_line.h"

#include <cstring>

#include "logging/message_format.h"

namespace logpi {
namespace {

constexpr std::string_view kOriginal = kLogLineFormat;

char* PutTwoDigits(char* p, int value) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
}

char* PutLiteral(char* p, std::string_view literal) {
    memcpy(p, literal.data(), literal.size());
    return p + literal.size();
}

char* PutDecimal(char* p, int32_t value) {
    // Negating in unsigned arithmetic keeps the lowest value defined: -2147483648 gives
    // 2147483648, whose ten digits just fill the buffer.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[10];
    char* d = digits + sizeof digits;
    do {
        *--d = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *p++ = '-';
    return PutLiteral(p, std::string_view(d, static_cast<size_t>(digits + sizeof digits - d)));
}

char* PutHex(char* p, uint32_t value) {
    char digits[8];
    char* d = digits + sizeof digits;
    do {
        *--d = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value != 0);
    return PutLiteral(p, std::string_view(d, static_cast<size_t>(digits + sizeof digits - d)));
}

// PutTwoDigits writes exactly two characters, so 100 would come out as ":0".
bool TwoDigits(int value) { return value >= 0 && value <= 99; }

}  // namespace

void FormatLogLine(std::string* out, std::string_view format, const std::tm& local, int32_t level,
                   uint32_t moduleId, std::string_view text) {
    // The untranslated format, the usual one, is written without reading it.
    if (format == kOriginal && TwoDigits(local.tm_hour) && TwoDigits(local.tm_min) &&
        TwoDigits(local.tm_sec)) {
        // At most 42 bytes are used: 15 of labels, 8 of clock, 11 of signed level and 8 of module
        // id. The text has no such bound and goes straight to `out`.
        char head[48];
        char* p = PutLiteral(head, "TM=");
        p = PutTwoDigits(p, local.tm_hour);
        *p++ = ':';
        p = PutTwoDigits(p, local.tm_min);
        *p++ = ':';
        p = PutTwoDigits(p, local.tm_sec);
        p = PutLiteral(p, ";LV=");
        p = PutDecimal(p, level);
        p = PutLiteral(p, ";PI=");
        p = PutHex(p, moduleId);
        p = PutLiteral(p, ";TX=");
        out->append(head, static_cast<size_t>(p - head));
        AppendLineField(out, text);
        out->push_back('\n');
        return;
    }
    FormatArgument args[6];
    args[0].number = local.tm_hour;
    args[1].number = local.tm_min;
    args[2].number = local.tm_sec;
    args[3].number = level;
    args[4].number = moduleId;
    args[5].text = text;
    args[5].lineField = true;
    AppendFormatted(out, format, args, 6);
}

}  // namespace logpi
