/*
 * Decides from a flag, the environment and the stream whether to colour, and maps a level to its
 * escape sequence.
 */
#include "host/reader/color.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace logpi::reader {

bool WantColor(FILE* stream, bool noColorFlag) {
    if (noColorFlag) return false;
    const char* noColor = std::getenv("NO_COLOR");
    // NO_COLOR set to an empty string counts as unset.
    if (noColor != nullptr && noColor[0] != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return isatty(fileno(stream)) != 0;
}

const char* LevelColor(int32_t level) {
    // Tested from the highest down, so 60 falls through to yellow.
    if (level >= 100) return "\033[1;97;41m";  // white on red
    if (level >= 75) return "\033[1;31m";      // bold red
    if (level >= 50) return "\033[33m";        // yellow
    if (level >= 25) return "\033[2m";         // dim
    return "";
}

}  // namespace logpi::reader
