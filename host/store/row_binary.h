// ClickHouse's RowBinary, the INSERT format ingest sends and the form its key
// lookups read back: every value as its bytes, little-endian, a string as a
// LEB128 length and its bytes, so nothing in a text needs escaping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logpi::store {

void AppendUInt16(std::string* out, uint16_t value);
void AppendUInt32(std::string* out, uint32_t value);
void AppendUInt64(std::string* out, uint64_t value);
inline void AppendInt32(std::string* out, int32_t value) {
    AppendUInt32(out, static_cast<uint32_t>(value));
}
void AppendString(std::string* out, std::string_view value);

// Reads values from the front of a RowBinary answer; each returns false,
// reading nothing, when the answer ends too soon.
class RowBinaryReader {
  public:
    explicit RowBinaryReader(std::string_view data) : data_(data) {}
    bool done() const { return data_.empty(); }
    bool ReadUInt16(uint16_t* value);
    bool ReadUInt64(uint64_t* value);
    bool ReadString(std::string_view* value);

  private:
    bool ReadFixed(uint64_t* value, size_t size);
    std::string_view data_;
};

}  // namespace logpi::store
