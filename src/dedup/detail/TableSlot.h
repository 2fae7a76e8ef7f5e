#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/UnitScan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dedup::detail {

// A slot of a line table, 12 bytes: 48 bits of the line's hash (so growing the table never reads
// lines again) and, plus one so that an all-zero slot is empty, the 48-bit place where the table's
// owner keeps the line.
struct WideSlot {
    static constexpr unsigned kHashBits = 48;
    static constexpr unsigned kPlaceBits = 48;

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
static_assert(sizeof(WideSlot) == 12);

// A slot of 8 bytes, for tables that must be small: 28 bits of the hash and a 36-bit place.
struct NarrowSlot {
    static constexpr unsigned kHashBits = 28;
    static constexpr unsigned kPlaceBits = 36;

    std::uint64_t bits;

    bool empty() const { return bits == 0; }
    std::uint64_t hash() const { return bits >> kPlaceBits; }
    std::uint64_t place() const { return (bits & ((std::uint64_t(1) << kPlaceBits) - 1)) - 1; }
    void setHash(std::uint64_t h) {
        bits = (h << kPlaceBits) | (bits & ((std::uint64_t(1) << kPlaceBits) - 1));
    }
    void setPlace(std::uint64_t place) {
        bits = (bits & ~((std::uint64_t(1) << kPlaceBits) - 1)) | (place + 1);
    }
};
static_assert(sizeof(NarrowSlot) == 8);

// A kept line, `room` bytes before the end of its block, is `line` when its bytes start with
// `line` and go on with the line break (`breakSize` 1, 2 or 4 bytes, also given as `break2` and
// `break4`): a kept line holds no LF (no LF unit), so that LF is the first one. In UTF-16 both
// have whole units, so the LF is at a unit's place.
inline bool keptLineIs(const char* kept, std::size_t room, std::string_view line,
                       std::size_t breakSize, std::uint16_t break2, std::uint32_t break4) {
    if (room < line.size() + breakSize) return false;
    bool breakFollows;
    if (breakSize == 2) {
        std::uint16_t after;
        std::memcpy(&after, kept + line.size(), 2);
        breakFollows = after == break2;
    } else if (breakSize == 4) {
        std::uint32_t after;
        std::memcpy(&after, kept + line.size(), 4);
        breakFollows = after == break4;
    } else {
        breakFollows = kept[line.size()] == '\n';
    }
    return breakFollows && std::memcmp(kept, line.data(), line.size()) == 0;
}

// The line break after every kept line, as bytes and as they load from memory for comparing: CR
// LF or LF, as bytes or as UTF-16 units.
struct KeptBreak {
    char bytes[4] = {};
    std::size_t size = 2;
    std::size_t unit = 1;  // bytes of a unit of the text
    std::uint16_t as2 = 0;
    std::uint32_t as4 = 0;

    KeptBreak() : KeptBreak(TextForm::Bytes, LineEnd::CrLf) {}
    KeptBreak(TextForm form, LineEnd end) {
        const std::string_view lineBreak = lineBreakBytes(form, end);
        size = lineBreak.size();
        unit = unitBytes(form);
        std::memcpy(bytes, lineBreak.data(), size);
        std::memcpy(&as2, bytes, 2);
        std::memcpy(&as4, bytes, 4);
    }
    bool follows(const char* kept, std::size_t room, std::string_view line) const {
        return keptLineIs(kept, room, line, size, as2, as4);
    }
    // The kept line that starts at `kept`, `room` bytes before the end of its block, without its
    // break: up to the first LF, which is the break's.
    std::string_view lineAt(const char* kept, std::size_t room) const {
        const char* lf;
        if (unit == 1)
            lf = static_cast<const char*>(std::memchr(kept, '\n', room));
        else
            lf = findAnyUnit(kept, kept + room,
                             Unit{static_cast<unsigned char>(bytes[size - 2]),
                                  static_cast<unsigned char>(bytes[size - 1])});
        return {kept, static_cast<std::size_t>(lf - kept) + unit - size};
    }
    char* put(char* at) const {
        if (size == 2)
            std::memcpy(at, bytes, 2);
        else if (size == 4)
            std::memcpy(at, bytes, 4);
        else
            *at = '\n';
        return at + size;
    }
};

}  // namespace dedup::detail
