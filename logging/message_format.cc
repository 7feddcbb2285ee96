/*
 * Fills printf-style formats without calling printf, and decides whether a translated format may
 * stand in for the original. One scan for the end of a directive serves both the comparison and
 * the formatting, so the two agree on what a conversion is. TranslatedFormat keeps its last result
 * between calls and compares again only when the looked-up translation differs. Arguments are
 * consumed from left to right, which is why the comparison insists on the same order.
 */
#include "logging/message_format.h"

#include <wx/translation.h>

#include <cstring>

namespace logpi {
namespace {

// Length modifiers are not in this set, so the scan runs on past them: "%ld" is one directive of
// three characters.
constexpr std::string_view kConversions = "diouxXeEfFgGaAcspnmCS";

// Length of the directive that starts with the "%" at `at`, 0 when the
// format ends before its conversion character.
size_t DirectiveLength(std::string_view format, size_t at) {
    for (size_t i = at + 1; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i == at + 1) return 2;
        if (kConversions.find(c) != std::string_view::npos) return i - at + 1;
    }
    return 0;
}

// The next directive from `*at` on, "%%" skipped; empty at the end.
// `*broken` is set when the format ends inside one.
std::string_view NextDirective(std::string_view format, size_t* at, bool* broken) {
    while (true) {
        const size_t percent = format.find('%', *at);
        if (percent == std::string_view::npos) {
            *at = format.size();
            return {};
        }
        const size_t length = DirectiveLength(format, percent);
        if (length == 0) {
            *broken = true;
            *at = format.size();
            return {};
        }
        *at = percent + length;
        if (format[percent + 1] != '%') return format.substr(percent, length);
    }
}

void AppendPadded(std::string* out, const char* digits, size_t length, size_t width, char pad) {
    if (width > length) out->append(width - length, pad);
    out->append(digits, length);
}

void AppendNumber(std::string* out, uint32_t value, bool negative, unsigned base, size_t width,
                  char pad) {
    // Ten decimal digits and a sign are the longest content, 11 bytes; padding goes straight to
    // the output and needs no room here.
    char buffer[16];
    char* end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    // With a zero pad, -5 at width 3 becomes "-05": the sign takes one place and the digits are
    // padded to two. With a blank pad the sign joins the digits first, giving " -5".
    if (negative) {
        // A zero pad goes between the sign and the digits, as printf does it.
        if (pad == '0') {
            out->push_back('-');
            AppendPadded(out, p, static_cast<size_t>(end - p), width > 0 ? width - 1 : 0, pad);
            return;
        }
        *--p = '-';
    }
    AppendPadded(out, p, static_cast<size_t>(end - p), width, pad);
}

void Replace(char* begin, char* end, char from, char to) {
    for (char* p = begin;
         (p = static_cast<char*>(memchr(p, from, static_cast<size_t>(end - p))));) {
        *p++ = to;
    }
}

void AppendText(std::string* out, const FormatArgument& arg) {
    if (arg.lineField) {
        AppendLineField(out, arg.text);
    } else {
        out->append(arg.text.data(), arg.text.size());
    }
}

}  // namespace

void AppendLineField(std::string* out, std::string_view text) {
    // Only the bytes added here are rewritten, so the ";" between the fields already in `out`
    // survive. Pointers are taken after the append, because it may move the string's storage.
    const size_t start = out->size();
    out->append(text.data(), text.size());
    // memchr per byte value: find_first_of with a set walks the set per byte.
    char* const begin = &(*out)[0] + start;
    char* const end = begin + text.size();
    Replace(begin, end, ';', '-');
    Replace(begin, end, '\n', ' ');
}

bool SameConversions(std::string_view format, std::string_view original) {
    size_t a = 0;
    size_t b = 0;
    bool broken = false;
    while (true) {
        const std::string_view left = NextDirective(format, &a, &broken);
        const std::string_view right = NextDirective(original, &b, &broken);
        // Spelling counts, not just the type: "%2d" does not match "%02d". When one side runs out
        // first, its empty result differs from the other's directive, so a missing or extra
        // conversion is refused too.
        if (broken || left != right) return false;
        if (left.empty()) return true;
    }
}

void AppendFormatted(std::string* out, std::string_view format, const FormatArgument* args,
                     size_t count) {
    size_t used = 0;
    size_t i = 0;
    while (i < format.size()) {
        const size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            out->append(format.data() + i, format.size() - i);
            return;
        }
        out->append(format.data() + i, percent - i);
        const size_t length = DirectiveLength(format, percent);
        if (length == 0) {
            out->append(format.data() + percent, format.size() - percent);
            return;
        }
        i = percent + length;
        const std::string_view directive = format.substr(percent, length);
        if (directive == "%%") {
            out->push_back('%');
            continue;
        }
        size_t p = 1;
        char pad = ' ';
        if (directive[p] == '0') {
            pad = '0';
            ++p;
        }
        size_t width = 0;
        // The loop needs no bounds check, since a directive ends in its conversion character.
        // "%02d" gives a zero pad and width 2, so 7 comes out as "07".
        while (directive[p] >= '0' && directive[p] <= '9')
            width = width * 10 + static_cast<size_t>(directive[p++] - '0');
        const char conversion = directive[p];
        // In "%ld" the position stops at the "l", short of the end, so the directive is copied and
        // uses up no argument.
        const bool known = p + 1 == directive.size() &&
                           (conversion == 'd' || conversion == 'x' || conversion == 's');
        if (!known || used == count) {
            out->append(directive.data(), directive.size());
            continue;
        }
        const FormatArgument& arg = args[used++];
        if (conversion == 's') {
            AppendText(out, arg);
        } else if (conversion == 'x') {
            AppendNumber(out, static_cast<uint32_t>(arg.number), false, 16, width, pad);
        } else {
            const int32_t value = static_cast<int32_t>(arg.number);
            const uint32_t magnitude =
                value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
            AppendNumber(out, magnitude, value < 0, 10, width, pad);
        }
    }
}

TranslatedFormat::TranslatedFormat(const char* original)
    : original_(original), key_(wxString::FromUTF8(original)) {}

std::string_view TranslatedFormat::Get() {
    // Without a translations object wxGetTranslation answers the key itself;
    // a later Set is seen at the next call.
    if (wxTranslations::Get() == nullptr) {
        if (!untranslated_) format_ = original_;
        untranslated_ = true;
        // The original has replaced whatever format_ held, so a returning catalogue must be looked
        // up afresh, even if its translation equals lastTranslation_.
        looked_up_ = false;
        return format_;
    }
    untranslated_ = false;
    const wxString& translation = wxGetTranslation(key_);
    if (looked_up_ && translation == lastTranslation_) return format_;
    lastTranslation_ = translation;
    looked_up_ = true;
    if (translation == key_) {
        format_ = original_;
    } else {
        const wxScopedCharBuffer bytes = translation.utf8_str();
        format_.assign(bytes.data(), bytes.length());
        // A refused translation stays in lastTranslation_ as well, so later calls return the
        // original without repeating the check until a different translation turns up.
        if (!SameConversions(format_, original_)) format_ = original_;
    }
    return format_;
}

}  // namespace logpi
