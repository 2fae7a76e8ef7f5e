/*
 * Keeps one copy of each distinct line in chunks and finds it again through a hash table with
 * linear probing. A batch runs through three stages: hash the line, look up a candidate by hash
 * alone, then decide by comparing bytes, which may grow the table and append the line. A slot is
 * the hash above the place plus one, so zero marks a free slot and zeroed memory is an empty
 * table. Places are chunk numbers with offsets, not pointers, so they stay valid while the table
 * and the chunk list grow.
 */
#include "dedup/DistinctLines.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace dedup::detail {
namespace {

constexpr unsigned kOffsetBits = 22;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;
constexpr std::size_t kChunkBytes = std::size_t(1) << kOffsetBits;
constexpr std::size_t kFirstChunkBytes = std::size_t(4) << 10;
// A line longer than this gets a chunk of its own, so a chunk wastes at most this at its end.
constexpr std::size_t kOwnChunkBytes = std::size_t(256) << 10;
constexpr unsigned kFirstBits = 6;
// Real places fit in 36 bits, so all ones cannot be one.
constexpr std::uint64_t kNoPlace = ~std::uint64_t(0);
constexpr std::size_t kLength = sizeof(std::uint32_t);

inline void prefetch(const void* p) {
    __builtin_prefetch(p, 0, 3);
}

}  // namespace

DistinctLines::DistinctLines(std::uint64_t seed, std::uint64_t limit)
    : seed_(seed), limit_(limit) {}

std::uint32_t DistinctLines::hashOf(std::string_view line) const {
    // Bits 8 to 35: the parts of a level are told apart by the hash's top bits.
    const std::uint64_t h = XXH3_64bits_withSeed(line.data(), line.size(), seed_);
    return static_cast<std::uint32_t>(h >> 8) & ((std::uint32_t(1) << kHashBits) - 1);
}

const char* DistinctLines::at(std::uint64_t place) const {
    return chunks_[place >> kOffsetBits].block.data() + (place & kOffsetMask);
}

bool DistinctLines::sameLine(std::uint64_t place, std::string_view line) const {
    const char* kept = at(place);
    std::uint32_t size;
    // Records are packed without padding, so the length may be unaligned and is copied out instead
    // of read in place.
    std::memcpy(&size, kept, kLength);
    return size == line.size() && std::memcmp(kept + kLength, line.data(), line.size()) == 0;
}

std::uint64_t* DistinctLines::findSlot(std::string_view line, std::uint32_t hash) {
    auto* slots = reinterpret_cast<std::uint64_t*>(table_.data());
    const std::size_t mask = (std::size_t(1) << bits_) - 1;
    // The probe ends because growth at three quarters full always leaves free slots.
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
        const std::uint64_t v = slots[i];
        if (!v || ((v >> kPlaceBits) == hash &&
                   sameLine((v & ((std::uint64_t(1) << kPlaceBits) - 1)) - 1, line)))
            return slots + i;
    }
}

std::uint64_t DistinctLines::candidateFor(std::uint32_t hash) const {
    const auto* slots = reinterpret_cast<const std::uint64_t*>(table_.data());
    const std::size_t mask = (std::size_t(1) << bits_) - 1;
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
        const std::uint64_t v = slots[i];
        if (!v) return kNoPlace;
        // Only the hash is compared here, since reading the line now would wait for the very
        // memory being prefetched; decide() checks the bytes.
        if ((v >> kPlaceBits) == hash) {
            const std::uint64_t place = (v & ((std::uint64_t(1) << kPlaceBits) - 1)) - 1;
            prefetch(at(place));
            return place;
        }
    }
}

int DistinctLines::decide(std::string_view line, std::uint32_t hash, std::uint64_t candidate) {
    if (candidate != kNoPlace && sameLine(candidate, line)) return 0;
    // Not the early candidate: the line may still equal one kept since, or one whose hash it
    // shares.
    std::uint64_t* slot = findSlot(line, hash);
    if (*slot) return 0;
    // Growing moves the slots into a new table, so the slot found before is stale and is looked up
    // again.
    if (used_ == growAt_) {
        if (!grow()) return -1;
        slot = findSlot(line, hash);
    }
    // The line is stored before its slot is written, so a failed append leaves no slot pointing at
    // nothing.
    const std::uint64_t place = append(line);
    if (place == kNoPlace) return -1;
    *slot = (std::uint64_t(hash) << kPlaceBits) | (place + 1);
    ++used_;
    return 1;
}

void DistinctLines::reserve(std::uint64_t lines) {
    unsigned bits = kFirstBits;
    while (bits < kHashBits && (std::uint64_t(1) << bits) / 4 * 3 < lines) ++bits;
    // Only a table that leaves most of the limit to the lines themselves.
    const std::uint64_t bytes = sizeof(std::uint64_t) << bits;
    // For 1000 lines bits becomes 11, as 1024 slots take only 768 lines; that table is 16 KiB and
    // needs 48 KiB left under the limit. If it is not made, insertBatch() starts with a small one.
    if (bits > bits_ && (!limit_ || 3 * bytes <= limit_ - footprint_)) growTo(bits);
}

bool DistinctLines::grow() {
    return growTo(bits_ ? bits_ + 1 : kFirstBits);
}

bool DistinctLines::growTo(unsigned bits) {
    if (bits > kHashBits) return false;
    const std::size_t bytes = sizeof(std::uint64_t) << bits;
    // The footprint still includes the old table here, so the limit covers both tables while they
    // exist together.
    if (!allows(bytes)) return false;
    Block table(bytes);
    auto* to = reinterpret_cast<std::uint64_t*>(table.data());
    const auto* from = reinterpret_cast<const std::uint64_t*>(table_.data());
    const std::size_t mask = (std::size_t(1) << bits) - 1;
    const std::size_t old = bits_ ? std::size_t(1) << bits_ : 0;
    for (std::size_t i = 0; i < old; ++i) {
        const std::uint64_t v = from[i];
        if (!v) continue;
        // The stored hash gives the new home without reading the line, and no comparison is needed
        // because the entries are already distinct.
        std::size_t j = static_cast<std::size_t>(v >> kPlaceBits) >> (kHashBits - bits);
        while (to[j]) j = (j + 1) & mask;
        to[j] = v;
    }
    footprint_ = footprint_ - table_.size() + bytes;
    table_ = std::move(table);
    bits_ = bits;
    growAt_ = (std::size_t(1) << bits) / 4 * 3;
    return true;
}

std::uint64_t DistinctLines::append(std::string_view line) {
    const std::size_t need = kLength + line.size();
    // A line with its own chunk fills it exactly, so the next line opens another chunk.
    if (chunks_.empty() || need > kOwnChunkBytes ||
        chunks_.back().block.size() - chunks_.back().used < need) {
        // One place value is lost to the "plus one" of the slot encoding.
        if (chunks_.size() + 1 >= (std::size_t(1) << (kPlaceBits - kOffsetBits))) return kNoPlace;
        std::size_t size = need;
        if (need <= kOwnChunkBytes) {
            // Regular chunks double from 4 KiB to 4 MiB; a first line of 10000 bytes raises its
            // chunk to 10004.
            size = std::max(need, std::min(kChunkBytes, kFirstChunkBytes << std::min<std::size_t>(
                                                            regularChunks_, 10)));
            ++regularChunks_;
        }
        if (!allows(size)) return kNoPlace;
        Chunk c;
        c.block = Block(size);
        chunks_.push_back(std::move(c));
        footprint_ += size;
    }
    Chunk& c = chunks_.back();
    char* to = c.block.data() + c.used;
    const auto size = static_cast<std::uint32_t>(line.size());
    std::memcpy(to, &size, kLength);
    if (!line.empty()) std::memcpy(to + kLength, line.data(), line.size());
    // Chunk 3 at offset 100 gives 3 * 4194304 + 100 = 12583012. The offset fits its 22 bits
    // because an oversized chunk holds a single line, at offset 0.
    const std::uint64_t place = (std::uint64_t(chunks_.size() - 1) << kOffsetBits) | c.used;
    c.used += need;
    return place;
}

bool DistinctLines::insertBatch(const std::string_view* lines, std::size_t n, bool* isNew) {
    if (!bits_ && !grow()) {
        if (limit_) return false;
        throw std::bad_alloc();
    }
    constexpr std::size_t kSlotLead = 16, kLineLead = 16, kRing = 64;
    static_assert(kSlotLead + kLineLead < kRing && (kRing & (kRing - 1)) == 0);
    std::uint32_t hashes[kRing];
    std::uint64_t candidates[kRing];
    // The 32 extra rounds drain the last lines. A ring entry is last read 32 rounds after it is
    // written, well before round 64 overwrites it.
    for (std::size_t i = 0; i < n + kSlotLead + kLineLead; ++i) {
        if (i < n) {
            const std::uint32_t h = hashOf(lines[i]);
            hashes[i % kRing] = h;
            prefetch(reinterpret_cast<const std::uint64_t*>(table_.data()) + home(h));
        }
        if (i >= kSlotLead && i - kSlotLead < n) {
            const std::size_t j = i - kSlotLead;
            candidates[j % kRing] = candidateFor(hashes[j % kRing]);
        }
        if (i >= kSlotLead + kLineLead) {
            const std::size_t k = i - kSlotLead - kLineLead;
            const int r = decide(lines[k], hashes[k % kRing], candidates[k % kRing]);
            if (r < 0) {
                // Without a limit only the slot encoding can run out.
                if (!limit_) throw std::bad_alloc();
                // Entries of isNew from k on are left unwritten.
                return false;
            }
            isNew[k] = r == 1;
        }
    }
    return true;
}

}  // namespace dedup::detail
