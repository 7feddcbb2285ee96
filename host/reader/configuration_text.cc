/*
 * Prints a configuration as labelled lines, with a large byte count repeated in a binary unit.
 */
#include "host/reader/configuration_text.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace logpi::reader {
namespace {

std::string ByteSize(double bytes) {
    static const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    size_t unit = 0;
    double value = bytes;
    // The bound on the unit keeps the index inside the table: past EiB the number just grows.
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        ++unit;
    }
    char buffer[64];
    // Whole values lose their decimals: 2048 gives "2 KiB", while 1536 gives "1.50 KiB".
    if (unit == 0 || value == static_cast<double>(static_cast<long long>(value))) {
        std::snprintf(buffer, sizeof buffer, "%.0f %s", value, kUnits[unit]);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f %s", value, kUnits[unit]);
    }
    return buffer;
}

}  // namespace

void PrintConfiguration(FILE* out, const Configuration& configuration) {
    std::fprintf(out, "Maximum log age:     %d days\n", configuration.maximumLogAge);
    std::fprintf(out, "Minimum free space:  %.0f bytes", configuration.minimumFreeBytes);
    // Below 1024 the unit would still be bytes, and the brackets would only repeat the number.
    if (configuration.minimumFreeBytes >= 1024) {
        std::fprintf(out, " (%s)", ByteSize(configuration.minimumFreeBytes).c_str());
    }
    std::fputc('\n', out);
    // This label ends one column short of the others, because the format below puts a space before
    // each level.
    std::fputs("Levels:             ", out);
    for (size_t i = 0; i < configuration.levels.size(); ++i) {
        std::fprintf(out, "%s %s %d", i == 0 ? "" : ",", configuration.levels[i].name.c_str(),
                     configuration.levels[i].value);
    }
    std::fputc('\n', out);
}

}  // namespace logpi::reader
