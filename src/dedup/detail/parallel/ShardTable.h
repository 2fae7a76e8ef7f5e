#pragma once

#include "dedup/LineKey.h"
#include "dedup/detail/LineTable.h"
#include "dedup/detail/TableSlot.h"
#include "dedup/detail/parallel/ChunkWork.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dedup::detail::parallel {

// The chunks in flight and the result's regions, as a shard finds the kept lines its places
// name: a region of the result (or of the exclude lists' lines, after the result's), or a pending
// line still in its chunk.
struct KeptLines {
    const std::vector<ChunkWork>& inFlight;
    const std::vector<ResultRef>& refs;
    const KeptBreak& lineBreak;

    const char* at(unsigned shard, std::uint64_t place) const {
        if (place & kPending) {
            const ChunkWork& cw = inFlight[(place >> kEntryBits) & 0xFF];
            return cw.bytes.data() + cw.entry(shard, place & kEntryMask).offset;
        }
        return refs[place >> kOffsetBits].data + (place & kOffsetMask);
    }
    bool same(unsigned shard, std::uint64_t place, std::string_view line) const {
        if (place & kPending) {
            const ChunkWork& cw = inFlight[(place >> kEntryBits) & 0xFF];
            const Entry& e = cw.entry(shard, place & kEntryMask);
            return (e.length & ~kKept) == line.size() &&
                   std::memcmp(cw.bytes.data() + e.offset, line.data(), line.size()) == 0;
        }
        const ResultRef& ref = refs[place >> kOffsetBits];
        const std::size_t offset = place & kOffsetMask;
        return lineBreak.follows(ref.data + offset, ref.used - offset, line);
    }
    // With keys: whether the kept line at `place` has the key `key` of `line`.
    bool sameKey(LineKey& keys, unsigned shard, std::uint64_t place, std::string_view line,
                 std::string_view key) const;
};

// One shard's table: it decides its lines of each chunk in input order, so the first occurrence
// of every line wins exactly as in one pass, and learns their places in the result once the
// chunk is gathered. With keys, lines of the same key are the same.
class ShardTable {
public:
    // `firstCapacity`: the slots of the first table, a power of two.
    ShardTable(unsigned shard, std::size_t firstCapacity)
        : shard_(shard), firstCapacity_(firstCapacity) {}
    ShardTable(ShardTable&&) noexcept = default;

    // A line seen before the first chunk (an exclude list's): its hash and its place.
    struct Seen {
        std::uint64_t hash;
        std::uint64_t place;
    };
    // Takes the shard's seen lines, all of them distinct, before any chunk. Throws
    // std::bad_alloc.
    void seed(const std::vector<Seen>& seen);

    // Decides the shard's lines of `cw`: each one new gets a pending place and kKept in its
    // entry. `keys` compares keys (null for the exact rule). Throws std::bad_alloc.
    void decide(ChunkWork& cw, std::vector<ChunkWork>& inFlight, const KeptLines& kept,
                LineKey* keys);
    // Points the slots of the chunk's new lines at their places in the result.
    void patch(const ChunkWork& cw);

    template <bool Keyed>
    struct Batch;

    // The slots of a shard's first table for an input of `bytes`: room for its share of lines of
    // a few dozen bytes, half of them distinct, so a large input skips the small tables, each of
    // which its successor reads whole; at most 768 KiB, so a small one takes little memory and
    // none of it comes in huge pages (fresh huge pages cost most when taken all at once).
    static std::size_t firstCapacityFor(std::uint64_t bytes, unsigned shards);

private:
    // Room for `more` new lines, so the table does not grow while a chunk is decided. A pending
    // slot that moves tells its entry where it went.
    void reserve(std::size_t more, std::vector<ChunkWork>& inFlight);

    unsigned shard_;
    std::size_t firstCapacity_;
    LineTable<WideSlot> table_{4, 5};
};

}  // namespace dedup::detail::parallel
