#pragma once

#include "dedup/Block.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dedup::detail {

// The distinct lines of one part of a run out of core, within a memory limit: an append-only
// store of the lines (each as its length and its bytes) and an open-addressing table of 8-byte
// slots, 28 bits of the line's hash and its 36-bit place in the store. Lookups are pipelined over
// a batch as in the line store: a slot is prefetched, then the line it points at, and only then
// is the line decided, in order.
class DistinctLines {
public:
    // `seed` picks the hash (each level of parts has its own); `limit` bounds the store and the
    // table together in bytes, 0 for no bound.
    DistinctLines(std::uint64_t seed, std::uint64_t limit);
    DistinctLines(const DistinctLines&) = delete;
    DistinctLines& operator=(const DistinctLines&) = delete;

    // Looks up lines[0..n) in order and keeps those not seen before; isNew[i] tells which were.
    // False when that would take memory past the limit (or places past what a slot can name):
    // the set is spent then. Throws std::bad_alloc.
    bool insertBatch(const std::string_view* lines, std::size_t n, bool* isNew);
    // Makes the table large enough for `lines` lines at once, if the limit allows. Before the
    // first insert.
    void reserve(std::uint64_t lines);

    std::uint64_t size() const { return used_; }
    // The memory it holds now.
    std::uint64_t footprint() const { return footprint_; }

private:
    static constexpr unsigned kHashBits = 28;
    static constexpr unsigned kPlaceBits = 36;

    std::uint32_t hashOf(std::string_view line) const;
    std::size_t home(std::uint32_t hash) const { return hash >> (kHashBits - bits_); }
    const char* at(std::uint64_t place) const;
    bool sameLine(std::uint64_t place, std::string_view line) const;
    std::uint64_t* findSlot(std::string_view line, std::uint32_t hash);
    std::uint64_t candidateFor(std::uint32_t hash) const;
    // 1 new, 0 seen, -1 over the limit.
    int decide(std::string_view line, std::uint32_t hash, std::uint64_t candidate);
    bool grow();
    bool growTo(unsigned bits);
    // The place of a copy of `line`, or ~0 when over the limit.
    std::uint64_t append(std::string_view line);
    bool allows(std::uint64_t more) const { return !limit_ || footprint_ + more <= limit_; }

    struct Chunk {
        Block block;
        std::size_t used = 0;
    };

    const std::uint64_t seed_;
    const std::uint64_t limit_;
    std::vector<Chunk> chunks_;
    std::size_t regularChunks_ = 0;
    Block table_;
    unsigned bits_ = 0;  // the table holds 2^bits_ slots
    std::size_t used_ = 0;
    std::size_t growAt_ = 0;
    std::uint64_t footprint_ = 0;
};

}  // namespace dedup::detail
