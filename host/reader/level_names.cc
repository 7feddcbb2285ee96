/*
 * Converts log levels between numbers and names: one table serves both directions, and text that
 * matches no name is tried as a decimal number.
 */
#include "host/reader/level_names.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "logpi/logpi.h"

namespace logpi::reader {

#define LOGCORE_NAMED_LEVEL(name, value) {name, value},
const NamedLevel kNamedLevels[4] = {LOGPI_NAMED_LEVELS(LOGCORE_NAMED_LEVEL)};
#undef LOGCORE_NAMED_LEVEL

const char* LevelName(int32_t level) {
    for (const NamedLevel& named : kNamedLevels) {
        // Only an exact value has a name: 60, between Warning and Error, gives null.
        if (named.value == level) return named.name;
    }
    return nullptr;
}

namespace {

// journalctl's names where one of the plug-in's levels means the same.
const NamedLevel kJournalNames[] = {
    {"crit", LOGPI_LEVEL_CRITICAL},
    {"err", LOGPI_LEVEL_ERROR},
    {"info", LOGPI_LEVEL_VERBOSE},
};

}  // namespace

bool IsJournalLevelWithoutMatch(std::string_view text) {
    // strcasecmp needs a terminating zero, which a string_view need not have.
    const std::string copy(text);
    for (const char* name : {"emerg", "alert", "notice", "debug"}) {
        if (strcasecmp(copy.c_str(), name) == 0) return true;
    }
    return false;
}

std::optional<int32_t> ParseLevel(std::string_view text) {
    const std::string copy(text);
    for (const NamedLevel& named : kNamedLevels) {
        if (strcasecmp(copy.c_str(), named.name) == 0) return named.value;
    }
    for (const NamedLevel& named : kJournalNames) {
        if (strcasecmp(copy.c_str(), named.name) == 0) return named.value;
    }
    // Refuses " 50" here, since strtoll would skip the leading blank.
    if (copy.empty() || copy.find_first_not_of("+-0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // strtoll sets errno on overflow but never clears it, so an older error would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    // "5-3" stops at the minus sign, "+-5" converts nothing, and 2147483648 fits a long long but
    // not an int32_t: each gives nullopt.
    if (errno != 0 || *end != '\0' || end == copy.c_str() ||
        value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

}  // namespace logpi::reader
