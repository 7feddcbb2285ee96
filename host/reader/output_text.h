// The bytes of a form's lines before they go out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace logpi::reader {

// Bytes made in place: a maker asks for room for the most that an entry can
// take, then puts its parts without a check each.
class OutputText {
  public:
    char* Room(size_t bytes) {
        if (capacity_ - size_ < bytes) Grow(bytes);
        return data_.get() + size_;
    }
    // Ends what was put at `end`, inside the room asked for last.
    void Took(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
    void Append(const char* bytes, size_t count) {
        if (count == 0) return;
        std::memcpy(Room(count), bytes, count);
        size_ += count;
    }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // Keeps the first `size` bytes.
    void Truncate(size_t size) { size_ = std::min(size, size_); }

  private:
    void Grow(size_t bytes) {
        const size_t capacity = std::max(capacity_ * 2, size_ + bytes);
        std::unique_ptr<char[]> data(new char[capacity]);
        if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

}  // namespace logpi::reader
