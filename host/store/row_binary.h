// The rows of a ClickHouse answer in its RowBinary form, as they stream in:
// each value little-endian at its width, a String as its length (LEB128)
// and its bytes. A row is taken only once all of it has come, so that a
// reader never holds more than one chunk and one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace logpi::store {

class RowBinary {
  public:
    // Appends what came.
    void Add(const char* data, size_t size);

    // The reading of one row: Begin, then its values in their order, then
    // End, which is true only when the whole row had come; a false End
    // leaves the row to be read again once more has come.
    void Begin() { at_ = taken_, short_ = false; }
    uint8_t UInt8();
    uint16_t UInt16();
    uint32_t UInt32();
    int32_t Int32() { return static_cast<int32_t>(UInt32()); }
    uint64_t UInt64();
    // Into `out`, whose room is kept from row to row.
    void String(std::string* out);
    bool End();

    // Nothing left over of a row begun: the answer ended where a row did.
    bool empty() const { return taken_ == buffer_.size(); }

  private:
    bool Need(uint64_t bytes);

    std::string buffer_;
    size_t taken_ = 0;  // rows before it are read
    size_t at_ = 0;     // within the row being read
    bool short_ = false;
};

}  // namespace logpi::store
