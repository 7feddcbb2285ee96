/*
 * Builds one day-file line in the caller's string, replacing what it held: a head of clock, level
 * and module id, then the text.
 */
#include "host/store/central_line.h"

#include <cstdio>

#include "host/reader/escaped_text.h"

namespace logpi::store {

void CentralLine(int64_t instant, int32_t utcOffset, int32_t level, uint32_t moduleId,
                 std::string_view text, std::string* line) {
    const int64_t local = instant + utcOffset;
    // The second modulo keeps instants before 1970 in range: local -3600 gives 82800, so 23:00:00.
    const int64_t clock = ((local % 86400) + 86400) % 86400;
    char head[64];
    std::snprintf(head, sizeof head, "TM=%02d:%02d:%02d;LV=%d;PI=%x",
                  static_cast<int>(clock / 3600), static_cast<int>(clock / 60 % 60),
                  static_cast<int>(clock % 60), level, moduleId);
    *line = head;
    // The mark goes before TX=, ahead of the escaped text.
    if (reader::HoldsZeroByte(text)) {
        *line += reader::kEscapedTextMark;
        *line += ";TX=";
        reader::AppendEscapedText(line, text);
    } else {
        *line += ";TX=";
        line->append(text.data(), text.size());
    }
}

}  // namespace logpi::store
