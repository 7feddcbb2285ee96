/*
 * Turns typed text into module ids and byte counts, answering nothing for text that does not fit.
 * Both number parsers go through one digit loop that checks its limit before each step, so no
 * value wraps around. The module filter tries the id parser first and takes the rest as a name
 * unless it begins with a digit.
 */
#include "host/reader/number_parse.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

namespace logpi::reader {

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}
namespace {

int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    // A digit too high for the base counts as none: 'a' is 10, so base 10 gives -1.
    return value < base ? value : -1;
}

// The digits of `text` in `base`, all of them; nothing when one is not a digit
// or the number exceeds `limit`.
std::optional<uint64_t> Digits(std::string_view text, int base, uint64_t limit) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0) return std::nullopt;
        // Tested before the step, so value never wraps. For limit 4294967295 and value 429496729,
        // digit 5 passes, while digit 6 gives 429496728 on the right and is refused.
        if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

}  // namespace

std::optional<uint32_t> ParseModuleId(std::string_view text) {
    const uint64_t limit = std::numeric_limits<uint32_t>::max();
    std::optional<uint64_t> value;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        value = Digits(text.substr(2), 16, limit);
    } else {
        value = Digits(text, 10, limit);
    }
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

bool AddModuleFilter(std::string_view text, std::vector<std::string>* names,
                     std::vector<uint32_t>* ids) {
    if (const std::optional<uint32_t> id = ParseModuleId(text)) {
        ids->push_back(*id);
        return true;
    }
    // Names must not begin with a digit, so a mistyped or too large id such as 4294967296 is
    // refused instead of becoming a filter.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    names->emplace_back(text);
    return true;
}

std::optional<uint64_t> ParseByteCount(std::string_view text) {
    size_t end = 0;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
        ++end;
    }
    const std::string_view number = text.substr(0, end);
    std::string suffix(text.substr(end));
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    int shift = 0;
    if (!suffix.empty()) {
        static const char kMultiples[] = "kmgtpe";
        const char* found = std::char_traits<char>::find(kMultiples, 6, suffix[0]);
        if (found == nullptr) {
            if (suffix != "b") return std::nullopt;
        } else {
            // The letters stand in rising order, so the place gives the shift: k 10, m 20, e 60.
            shift = 10 * static_cast<int>(found - kMultiples + 1);
            const std::string rest = suffix.substr(1);
            if (!rest.empty() && rest != "i" && rest != "ib" && rest != "b") return std::nullopt;
        }
    }

    const size_t point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    if (point != std::string_view::npos &&
        (fraction.empty() || shift == 0 || fraction.find('.') != std::string_view::npos ||
         fraction.size() > 18)) {
        return std::nullopt;  // a fraction of a byte is no byte count
    }
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // ".5G" has no whole part and counts as 0 units. The limit shrinks by the shift, so that
    // shifting back loses no bits.
    auto units = whole.empty() && !fraction.empty() ? std::optional<uint64_t>(0)
                                                    : Digits(whole, 10, max >> shift);
    if (!units) return std::nullopt;
    uint64_t bytes = *units << shift;
    if (!fraction.empty()) {
        uint64_t scale = 1;
        // At most 18 digits keep both scale and part within 64 bits, so the parse below cannot
        // fail.
        for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
        auto part = Digits(fraction, 10, max);
        // part / scale of one multiple; the multiple is a power of two below 2^61.
        const long double extra = static_cast<long double>(*part) /
                                  static_cast<long double>(scale) *
                                  static_cast<long double>(uint64_t{1} << shift);
        // "1.5K" adds 5 / 10 * 1024 = 512 to 1024. The extra 1 leaves room for the rounding up.
        if (static_cast<long double>(max - bytes) < extra + 1.0L) return std::nullopt;
        bytes += static_cast<uint64_t>(extra + 0.5L);
    }
    return bytes;
}

}  // namespace logpi::reader
