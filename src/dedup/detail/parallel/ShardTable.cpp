/*
 * Decides, for one shard, which lines of each chunk are new, with a hash table whose slots hold a
 * hash and a place. A new line first gets a pending place, which names its chunk's slot in flight
 * and its entry there; once the chunk is gathered, patching swaps it for a place in the result.
 * Between the two steps the entry holds the index of its table slot, so a rebuild in that time has
 * to update the entry. Patching must also come before the chunk is freed, because comparisons with
 * a pending line read the chunk's memory.
 */
#include "dedup/detail/parallel/ShardTable.h"

#include "dedup/detail/KeyBatch.h"

#include <algorithm>
#include <cstring>

namespace dedup::detail::parallel {
namespace {

// A shard's first table: small, but past the sizes where growing costs more than it saves; and at
// most this large.
constexpr std::size_t kFirstCapacity = 4096;
constexpr std::size_t kMostFirstCapacity = std::size_t(1) << 16;
// Bytes of a line, and lines of a distinct one, that a first table is planned for.
constexpr std::uint64_t kPlannedLineBytes = 32;
constexpr std::uint64_t kPlannedLinesPerDistinct = 2;

// The seen lines go in as they are: they are distinct, so none is the same as another.
struct SeedBatch {
    const std::vector<ShardTable::Seen>& lines;

    std::uint64_t hash(std::size_t i) const { return lines[i].hash; }
    std::string_view line(std::size_t) const { return {}; }
    void prefetchLine(std::size_t) const {}
    const char* at(std::uint64_t) const { return reinterpret_cast<const char*>(lines.data()); }
    bool same(std::uint64_t, std::size_t) const { return false; }
    void seen(std::size_t) const {}
    bool keep(std::size_t i, std::uint64_t h, WideSlot& slot, std::size_t) {
        slot.setHash(h);
        slot.setPlace(lines[i].place);
        return true;
    }
};

}  // namespace

bool KeptLines::sameKey(LineKey& keys, unsigned shard, std::uint64_t place, std::string_view line,
                        std::string_view key) const {
    // The key of a pending line is held by its chunk, so the two keys can be compared directly.
    if (place & kPending) {
        const ChunkWork& cw = inFlight[(place >> kEntryBits) & 0xFF];
        return cw.key(shard, place & kEntryMask) == key;
    }
    const ResultRef& ref = refs[place >> kOffsetBits];
    const std::size_t offset = place & kOffsetMask;
    const char* kept = ref.data + offset;
    const std::size_t room = ref.used - offset;
    // Equal bytes mean equal keys, so only a kept line that differs from `line` goes on to the
    // comparison by key.
    if (lineBreak.follows(kept, room, line)) return true;
    return storedRepeats(keys, lineBreak.lineAt(kept, room), line, key);
}

template <bool Keyed>
struct ShardTable::Batch {
    ChunkWork& cw;
    std::vector<Entry, ChunkAllocator<Entry>>& entries;
    const KeptLines& kept;
    unsigned shard;
    std::uint64_t pendingBase;
    std::size_t breakSize;
    LineKey* keys;

    std::uint64_t hash(std::size_t i) const { return entries[i].hash(); }
    std::string_view line(std::size_t i) const {
        return {cw.bytes.data() + entries[i].offset, entries[i].length & ~kKept};
    }
    // The line itself was read on another core.
    void prefetchLine(std::size_t i) const { prefetchForRead(cw.bytes.data() + entries[i].offset); }
    const char* at(std::uint64_t place) const { return kept.at(shard, place); }
    bool same(std::uint64_t place, std::size_t i) const {
        if constexpr (Keyed)
            return kept.sameKey(*keys, shard, place, line(i), cw.key(shard, i));
        else
            return kept.same(shard, place, line(i));
    }
    void seen(std::size_t) const {}
    bool keep(std::size_t k, std::uint64_t h, WideSlot& slot, std::size_t index) {
        Entry& e = entries[k];
        slot.setHash(h);
        slot.setPlace(pendingBase | k);
        e.first = static_cast<std::uint32_t>(index);
        ChunkWork::Kept& mine = cw.kept[shard];
        ++mine.lines;
        // The length is added before kKept is set in it, or the flag would be counted as bytes.
        // The totals are per shard, so shards deciding the same chunk at once share no counter.
        mine.bytes += e.length + breakSize;
        e.length |= kKept;
        return true;
    }
};

// For 16 MiB and 16 shards, 16777216 / 32 / 2 / 16 plans 16384 lines. At four fifths full, 16384
// slots take 13104 of them, too few, so the capacity doubles once more to 32768. An input too
// small to plan for gets kFirstCapacity.
std::size_t ShardTable::firstCapacityFor(std::uint64_t bytes, unsigned shards) {
    const std::uint64_t lines = bytes / kPlannedLineBytes / kPlannedLinesPerDistinct / shards;
    std::size_t capacity = kFirstCapacity;
    while (capacity < kMostFirstCapacity && capacity / 5 * 4 < lines) capacity *= 2;
    return capacity;
}

void ShardTable::seed(const std::vector<Seen>& seen) {
    if (seen.empty()) return;
    // Needs no callback for moved slots, as no entry holds a slot index before the first chunk.
    table_.rebuild(table_.capacityFor(seen.size(), firstCapacity_));
    SeedBatch batch{seen};
    table_.insertBatch(batch, seen.size());
}

void ShardTable::reserve(std::size_t more, std::vector<ChunkWork>& inFlight) {
    if (table_.fits(more)) return;
    const std::size_t capacity =
        table_.capacityFor(table_.size() + more, std::max(firstCapacity_, table_.capacity()));
    table_.rebuild(capacity, [&](const WideSlot& slot, std::size_t index) {
        const std::uint64_t place = slot.place();
        // A slot already patched names the result and has no entry to update; its old chunk's slot
        // may by now hold another chunk.
        if (place & kPending)
            inFlight[(place >> kEntryBits) & 0xFF].entries[shard_][place & kEntryMask].first =
                static_cast<std::uint32_t>(index);
    });
}

void ShardTable::decide(ChunkWork& cw, std::vector<ChunkWork>& inFlight, const KeptLines& kept,
                        LineKey* keys) {
    auto& entries = cw.entries[shard_];
    const std::size_t n = entries.size();
    if (!n) return;
    reserve(n, inFlight);
    const std::uint64_t pendingBase = kPending | (std::uint64_t(cw.id) << kEntryBits);
    if (keys) {
        Batch<true> batch{cw, entries, kept, shard_, pendingBase, kept.lineBreak.size, keys};
        table_.insertBatch(batch, n);
    } else {
        Batch<false> batch{cw, entries, kept, shard_, pendingBase, kept.lineBreak.size, nullptr};
        table_.insertBatch(batch, n);
    }
}

void ShardTable::patch(const ChunkWork& cw) {
    const auto& entries = cw.entries[shard_];
    WideSlot* const table = table_.cells();
    // Each chunk owns two regions, and the top bit of `second` picks one: for chunk 5 they are 10
    // and 11. The new place is without kPending, so later lookups go to the result.
    const std::uint64_t first = 2 * cw.seq;
    for (const Entry& e : entries) {
        if (!(e.length & kKept)) continue;
        const std::uint32_t o = e.second;
        table[e.first].setPlace(((first + (o >> 31)) << kOffsetBits) | (o & kOffsetMask));
    }
}

}  // namespace dedup::detail::parallel
