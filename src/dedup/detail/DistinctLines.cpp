/*
 * Keeps one copy of each distinct line and tells, batch by batch, which lines are new.
 * insertBatch() first makes room in the table for the whole batch, then hands the table a Batch,
 * through which lines are hashed, compared with kept copies and, when new, appended to the chunks.
 * A place, chunk index above offset, ties a slot to its copy. Chunks and table share one
 * footprint, checked against the limit before either grows.
 */
#include "dedup/detail/DistinctLines.h"

#include "dedup/detail/LineHash.h"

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
constexpr std::size_t kFirstCapacity = 64;
constexpr std::size_t kMostCapacity = std::size_t(1) << NarrowSlot::kHashBits;
constexpr std::uint64_t kNoPlace = ~std::uint64_t(0);
constexpr std::size_t kLength = sizeof(std::uint32_t);

}  // namespace

struct DistinctLines::Batch {
    DistinctLines& set;
    const std::string_view* lines;
    bool* isNew;

    std::uint64_t hash(std::size_t i) const {
        // Bits 8 to 35: the parts of a level are told apart by the hash's top bits.
        return (seededHash(lines[i], set.seed_) >> 8) &
               ((std::uint64_t(1) << NarrowSlot::kHashBits) - 1);
    }
    std::string_view line(std::size_t i) const { return lines[i]; }
    void prefetchLine(std::size_t) const {}
    const char* at(std::uint64_t place) const { return set.at(place); }
    bool same(std::uint64_t place, std::size_t i) const {
        const std::string_view line = lines[i];
        const char* kept = set.at(place);
        std::uint32_t size;
        // Lines are packed without padding, so a length may lie unaligned and is copied out.
        // Comparing it first keeps memcmp() inside the stored line.
        std::memcpy(&size, kept, kLength);
        return size == line.size() && std::memcmp(kept + kLength, line.data(), line.size()) == 0;
    }
    void seen(std::size_t i) const { isNew[i] = false; }
    bool keep(std::size_t i, std::uint64_t h, NarrowSlot& slot, std::size_t) {
        // The copy comes first: when it fails, the slot and isNew[i] stay untouched.
        const std::uint64_t place = set.append(lines[i]);
        if (place == kNoPlace) return false;
        slot.bits = 0;
        slot.setHash(h);
        slot.setPlace(place);
        isNew[i] = true;
        return true;
    }
};

DistinctLines::DistinctLines(std::uint64_t seed, std::uint64_t limit)
    : seed_(seed), limit_(limit) {}

const char* DistinctLines::at(std::uint64_t place) const {
    return chunks_[place >> kOffsetBits].block.data() + (place & kOffsetMask);
}

void DistinctLines::reserve(std::uint64_t lines) {
    const std::size_t capacity = std::min(table_.capacityFor(lines, kFirstCapacity), kMostCapacity);
    // Only a table that leaves most of the limit to the lines themselves.
    const std::uint64_t bytes = std::uint64_t(capacity) * sizeof(NarrowSlot);
    // The table may take a third of what is left: with 48 MiB left, up to 16 MiB. When it is
    // refused, insertBatch() still grows the table as needed.
    if (capacity > table_.capacity() && (!limit_ || 3 * bytes <= limit_ - footprint_))
        growTo(capacity);
}

bool DistinctLines::growTo(std::size_t capacity) {
    if (capacity > kMostCapacity) return false;
    const std::uint64_t bytes = std::uint64_t(capacity) * sizeof(NarrowSlot);
    // The old table and the new one are both held while it grows.
    if (!allows(bytes)) return false;
    footprint_ = footprint_ - table_.bytes() + bytes;
    table_.rebuild(capacity);
    return true;
}

std::uint64_t DistinctLines::append(std::string_view line) {
    const std::size_t need = kLength + line.size();
    // A line over kOwnChunkBytes opens a chunk even if the last has room, so it starts at offset 0
    // and its end need not fit the offset bits.
    if (chunks_.empty() || need > kOwnChunkBytes ||
        chunks_.back().block.size() - chunks_.back().used < need) {
        // One place value is lost to the "plus one" of the slot encoding.
        if (chunks_.size() + 1 >= (std::size_t(1) << (NarrowSlot::kPlaceBits - kOffsetBits)))
            return kNoPlace;
        std::size_t size = need;
        if (need <= kOwnChunkBytes) {
            // Regular chunks double from 4 KiB up to 4 MiB, reached at the eleventh, so a small
            // set stays small. A line larger than the current step sets the size itself.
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
    // An empty line may have a null data(), which memcpy() must not get; it still takes its four
    // length bytes.
    if (!line.empty()) std::memcpy(to + kLength, line.data(), line.size());
    // Offset 100 in the third chunk gives 2 * 4194304 + 100 = 8388708, which at() splits again.
    const std::uint64_t place = (std::uint64_t(chunks_.size() - 1) << kOffsetBits) | c.used;
    c.used += need;
    return place;
}

bool DistinctLines::insertBatch(const std::string_view* lines, std::size_t n, bool* isNew) {
    // Counts all n lines as new, though some may repeat. Growing asks for at least double the
    // capacity, so rebuilds stay rare.
    if (!table_.fits(n)) {
        std::size_t capacity = std::max(kFirstCapacity, 2 * table_.capacity());
        capacity = table_.capacityFor(table_.size() + n, capacity);
        if (!growTo(capacity)) {
            // Without a limit only the slot encoding can run out.
            if (!limit_) throw std::bad_alloc();
            return false;
        }
    }
    Batch batch{*this, lines, isNew};
    if (table_.insertBatch(batch, n) == n) return true;
    if (!limit_) throw std::bad_alloc();
    return false;
}

}  // namespace dedup::detail
