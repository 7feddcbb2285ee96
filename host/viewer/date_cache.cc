#include "host/viewer/date_cache.h"

namespace logpi::viewer {
namespace {

// A string's own bytes beyond the object, when it holds more than fits in it.
size_t HeapBytes(const std::string& text) {
    return text.capacity() > sizeof(std::string) - 1 ? text.capacity() + 1 : 0;
}

}  // namespace

size_t BytesOf(const DateEntries& date) {
    size_t bytes = sizeof date;
    for (const reader::Entry& entry : date.entries) {
        bytes +=
            sizeof entry + HeapBytes(entry.module) + HeapBytes(entry.text) + HeapBytes(entry.line);
    }
    for (const std::string& file : date.dayFiles) bytes += sizeof file + HeapBytes(file);
    bytes += date.lines.files.capacity() * sizeof(reader::DateIndex::File) +
             date.lines.lines.capacity() * sizeof(reader::DateIndex::Line);
    return bytes;
}

}  // namespace logpi::viewer
