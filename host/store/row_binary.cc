/*
 * Writes and reads numbers and strings in RowBinary form. The appenders add to the end of a
 * string; the reader keeps a view of the bytes still unread and shortens it only after a value was
 * read whole, so a failed read consumes nothing.
 */
#include "host/store/row_binary.h"

namespace logpi::store {
namespace {

template <typename T>
void AppendLittleEndian(std::string* out, T value) {
    char bytes[sizeof(T)];
    // Shifting takes the bytes by value, lowest first, so the host's own byte order does not
    // matter.
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    out->append(bytes, sizeof bytes);
}

}  // namespace

void AppendUInt16(std::string* out, uint16_t value) { AppendLittleEndian(out, value); }
void AppendUInt32(std::string* out, uint32_t value) { AppendLittleEndian(out, value); }
void AppendUInt64(std::string* out, uint64_t value) { AppendLittleEndian(out, value); }

void AppendString(std::string* out, std::string_view value) {
    uint64_t size = value.size();
    // Seven bits a byte, the high bit set while more follow: 300 becomes 0xAC 0x02. An empty
    // string still writes one 0 byte.
    do {
        const auto low = static_cast<unsigned char>(size & 0x7f);
        size >>= 7;
        *out += static_cast<char>(size != 0 ? low | 0x80 : low);
    } while (size != 0);
    out->append(value.data(), value.size());
}

bool RowBinaryReader::ReadUInt16(uint16_t* value) {
    uint64_t number;
    if (!ReadFixed(&number, 2)) return false;
    *value = static_cast<uint16_t>(number);
    return true;
}

bool RowBinaryReader::ReadUInt64(uint64_t* value) { return ReadFixed(value, 8); }

bool RowBinaryReader::ReadFixed(uint64_t* value, size_t size) {
    if (data_.size() < size) return false;
    uint64_t number = 0;
    for (size_t i = 0; i < size; ++i) {
        number |= uint64_t{static_cast<unsigned char>(data_[i])} << (8 * i);
    }
    *value = number;
    data_.remove_prefix(size);
    return true;
}

bool RowBinaryReader::ReadString(std::string_view* value) {
    uint64_t size = 0;
    size_t at = 0;
    for (int shift = 0;; shift += 7) {
        if (at == data_.size() || shift > 63) return false;
        const auto byte = static_cast<unsigned char>(data_[at++]);
        size |= uint64_t{byte & 0x7fu} << shift;
        if ((byte & 0x80) == 0) break;
    }
    // Subtracting here avoids the overflow that adding a huge size to `at` could cause.
    if (data_.size() - at < size) return false;
    *value = data_.substr(at, static_cast<size_t>(size));
    data_.remove_prefix(at + static_cast<size_t>(size));
    return true;
}

}  // namespace logpi::store
