#pragma once

#include "dedup/Block.h"
#include "dedup/ResultBytes.h"
#include "dedup/TableSlot.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dedup::detail {

// The kept lines of one run: an append-only byte store that holds every kept line followed by
// the line break (already the result file's bytes), and an open-addressing hash table of small
// entries that point into it. The line break is CR LF, or its two UTF-16 units for UTF-16 text.
//
// Lines are looked up in batches, each one in three stages some lines apart: its table slot is
// prefetched, then the kept line that slot points at, and only then is the line decided, in
// order. Most lookups miss every cache, so overlapping them is what makes a large file fast.
class LineStore {
public:
    // Regular chunks; a line that needs more than kOwnChunkBytes gets a chunk of its own, so a
    // chunk never wastes more than that at its end.
    static constexpr std::size_t kChunkBytes = std::size_t(4) << 20;
    static constexpr std::size_t kOwnChunkBytes = std::size_t(64) << 10;
    static constexpr std::size_t kFirstChunkBytes = std::size_t(256) << 10;
    // Lines handed to insertBatch() at once by the filter.
    static constexpr std::size_t kBatch = 4096;

    LineStore() { setLineBreak("\r\n"); }
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // The line break that follows every kept line: CR LF (the default) or the CR and LF units of
    // UTF-16 (four bytes). Set before the first line.
    void setLineBreak(std::string_view lineBreak);

    // Keeps `line` unless an equal line is kept already; true when it was new. The line holds no
    // LF, or no LF unit at an even offset in UTF-16, and has a whole number of units. Throws
    // std::bad_alloc when memory runs out; the store must then be released.
    bool insert(std::string_view line);
    // insert() for each of lines[0..n), in order; returns how many were new. The lines must stay
    // in place until it returns.
    std::size_t insertBatch(const std::string_view* lines, std::size_t n);
    // Keeps a line without looking it up: the last line of UTF-16 text that ends in half a unit.
    // No earlier line can equal it, and nothing may be looked up after it.
    void keepUnlookedLast(std::string_view line);

    std::uint64_t size() const { return bytes_.lines; }
    // The kept lines' bytes, line breaks included.
    std::uint64_t bytes() const { return bytes_.bytes; }
    // Hands over the kept bytes; the table is released and the store is empty afterwards.
    ResultBytes take();
    void release() noexcept;

private:
    // A slot's place is the line's chunk index and offset in the store.
    using Slot = TableSlot;

    static std::uint64_t hashOf(std::string_view line);
    std::size_t home(std::uint64_t hash) const { return hash >> shift_; }
    const char* placeToPointer(std::uint64_t place) const;
    bool sameLine(std::uint64_t place, std::string_view line) const;
    // The slot that holds `line`, or the empty slot where it belongs.
    Slot* findSlot(std::string_view line, std::uint64_t hash);
    // The place of a kept line whose hash is `hash` (its first bytes prefetched), or kNoPlace.
    std::uint64_t candidateFor(std::uint64_t hash, std::size_t size) const;
    // Keeps the line unless it is kept already; `candidate` is what candidateFor() said earlier.
    bool decide(std::string_view line, std::uint64_t hash, std::uint64_t candidate);
    // Stores a line known to be new.
    void add(Slot* slot, std::string_view line, std::uint64_t hash);
    std::uint64_t append(std::string_view line);
    void grow();

    ResultBytes bytes_;
    Block table_;
    std::size_t capacity_ = 0;  // slots, a power of two
    std::size_t used_ = 0;
    std::size_t growAt_ = 0;
    std::size_t regularChunks_ = 0;
    unsigned shift_ = 48;
    // The line break (2 or 4 bytes), and the same bytes as they load from memory for comparing.
    char breakBytes_[4] = {};
    std::size_t breakSize_ = 2;
    std::uint16_t break2_ = 0;
    std::uint32_t break4_ = 0;
};

}  // namespace dedup::detail
