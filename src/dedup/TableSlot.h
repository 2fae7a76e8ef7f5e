#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dedup::detail {

// A slot of a line table, 12 bytes: 48 bits of the line's hash (so growing the table never reads
// lines again) and, plus one so that an all-zero slot is empty, the 48-bit place where the table's
// owner keeps the line. The line's length is not kept: it ends where the kept line break does,
// since a line holds no LF.
struct TableSlot {
    std::uint32_t hashLow;
    std::uint16_t hashHigh;
    std::uint16_t placeHigh;
    std::uint32_t placeLow;

    bool empty() const { return (placeLow | placeHigh) == 0; }
    std::uint64_t hash() const { return hashLow | (std::uint64_t(hashHigh) << 32); }
    std::uint64_t place() const { return (placeLow | (std::uint64_t(placeHigh) << 32)) - 1; }
    void setHash(std::uint64_t h) {
        hashLow = static_cast<std::uint32_t>(h);
        hashHigh = static_cast<std::uint16_t>(h >> 32);
    }
    void setPlace(std::uint64_t place) {
        const std::uint64_t p = place + 1;
        placeLow = static_cast<std::uint32_t>(p);
        placeHigh = static_cast<std::uint16_t>(p >> 32);
    }
};
static_assert(sizeof(TableSlot) == 12);

// A kept line of a table, `room` bytes before the end of its block, is `line` when its bytes
// start with `line` and go on with the line break (`breakSize` 2 or 4 bytes, also given as
// `break2` and `break4`): a kept line holds no LF (no LF unit), so that LF is the first one. In
// UTF-16 both have whole units, so the LF is at a unit's place.
inline bool keptLineIs(const char* kept, std::size_t room, std::string_view line,
                       std::size_t breakSize, std::uint16_t break2, std::uint32_t break4) {
    if (room < line.size() + breakSize) return false;
    bool breakFollows;
    if (breakSize == 2) {
        std::uint16_t after;
        std::memcpy(&after, kept + line.size(), 2);
        breakFollows = after == break2;
    } else {
        std::uint32_t after;
        std::memcpy(&after, kept + line.size(), 4);
        breakFollows = after == break4;
    }
    return breakFollows && std::memcmp(kept, line.data(), line.size()) == 0;
}

}  // namespace dedup::detail
