#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace dedup::detail {

// Where a line's key is written when it is not the line itself: grown to the longest key it has
// held, so that no line costs an allocation once one as long has been seen.
class KeyBuffer {
public:
    // Room past a key's bound that its writing may use (sixteen bytes at a time).
    static constexpr std::size_t kSlack = 16;

    // Room for `bytes` of key and the slack, the first `kept` bytes kept.
    char* reserve(std::size_t bytes, std::size_t kept = 0) {
        bytes += kSlack;
        return bytes <= capacity_ ? data_.get() : grow(bytes, kept);
    }

private:
    char* grow(std::size_t bytes, std::size_t kept) {
        const std::size_t capacity = bytes > 2 * capacity_ ? bytes : 2 * capacity_;
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (kept) std::memcpy(data.get(), data_.get(), kept);
        data_ = std::move(data);
        capacity_ = capacity;
        return data_.get();
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

}  // namespace dedup::detail
