/*
 * Stores the first line met of equal ones in growing chunks of bytes and finds repeats through a
 * hash table whose slots name places in those chunks. An insert first makes room in the table,
 * then lends it a Batch, through which the table hashes, compares and appends lines. Keys that
 * differ from their lines go to separate chunks, told apart by a flag bit in the place. Exclude
 * lines go in before endSeen(); take() then splits the store there, handing out the later lines
 * and setting the earlier ones aside for takeSeen().
 */
#include "dedup/detail/LineStore.h"

#include "dedup/detail/LineHash.h"
#include "dedup/detail/RemovedLines.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace dedup::detail {
namespace {

// A place: the chunk and the offset in it.
constexpr unsigned kOffsetBits = 22;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;
// One place value is lost to the "plus one" of the slot encoding.
constexpr std::uint64_t kMaxChunks = (std::uint64_t(1) << (WideSlot::kPlaceBits - kOffsetBits)) - 1;
constexpr std::size_t kFirstCapacity = 64;

// A place in the store of keys.
constexpr std::uint64_t kKeyPlace = std::uint64_t(1) << (WideSlot::kPlaceBits - 1);
constexpr std::size_t kKeyLength = sizeof(std::uint32_t);

// Offsets in a regular chunk reach 4 MiB - 1, the largest value 22 bits hold; a bigger chunk would
// let an offset run into the chunk number. A line above kOwnChunkBytes starts at offset 0 of its
// chunk, so its length does not matter here.
static_assert(LineStore::kChunkBytes <= (std::size_t(1) << kOffsetBits));

}  // namespace

// The exact rule compares bytes; with keys, a line is the same as a kept one of the same key:
// one whose key is kept beside it, or one that is its own key.
template <bool Keyed>
struct LineStore::Batch {
    LineStore& store;
    const std::string_view* lines;
    const std::string_view* keys;
    RemovedLines* removed;
    std::size_t added = 0;

    std::uint64_t hash(std::size_t i) const { return tableHash(Keyed ? keys[i] : lines[i]); }
    std::string_view line(std::size_t i) const { return lines[i]; }
    void prefetchLine(std::size_t) const {}
    const char* at(std::uint64_t place) const {
        if (Keyed && (place & kKeyPlace)) return store.keyAt(place);
        return store.bytes_.chunks[place >> kOffsetBits].block.data() + (place & kOffsetMask);
    }
    bool same(std::uint64_t place, std::size_t i) const {
        if constexpr (Keyed) {
            if (place & kKeyPlace) {
                const char* kept = store.keyAt(place);
                std::uint32_t size;
                std::memcpy(&size, kept, kKeyLength);
                return size == keys[i].size() &&
                       std::memcmp(kept + kKeyLength, keys[i].data(), size) == 0;
            }
        }
        // With keys, a place without the flag names a line that was its own key, so the new line's
        // key is compared with the kept line's bytes.
        const Chunk& chunk = store.bytes_.chunks[place >> kOffsetBits];
        const std::size_t offset = place & kOffsetMask;
        return store.break_.follows(chunk.block.data() + offset, chunk.used - offset,
                                    Keyed ? keys[i] : lines[i]);
    }
    void seen(std::size_t i) const {
        // The line itself is reported, not its key, so the removed lines keep their original
        // spelling.
        if (removed) removed->add(lines[i]);
    }
    bool keep(std::size_t i, std::uint64_t h, WideSlot& slot, std::size_t) {
        slot.setHash(h);
        std::uint64_t place = store.append(lines[i]);
        // The line is appended in either case, since its bytes are the result. When its key
        // differs, the slot names the key instead, and later lookups compare keys without reading
        // this line.
        if constexpr (Keyed)
            if (keys[i] != lines[i]) place = store.appendKey(keys[i]);
        slot.setPlace(place);
        ++store.bytes_.lines;
        ++added;
        return true;
    }
};

const char* LineStore::keyAt(std::uint64_t place) const {
    const std::uint64_t p = place & ~kKeyPlace;
    return keys_.chunks[p >> kOffsetBits].block.data() + (p & kOffsetMask);
}

// The table cannot grow during a batch, so room is made as if all n lines were new. For a first
// batch of 4096 lines at 4/5 load, 4096 slots would hold 819 * 4 = 3276, so the table gets 8192.
// Later growth at least doubles it.
void LineStore::makeRoom(std::size_t n) {
    if (!table_.fits(n))
        table_.rebuild(
            table_.capacityFor(table_.size() + n, std::max(kFirstCapacity, 2 * table_.capacity())));
}

std::size_t LineStore::insertBatch(const std::string_view* lines, std::size_t n,
                                   RemovedLines* removed) {
    makeRoom(n);
    Batch<false> batch{*this, lines, nullptr, removed};
    table_.insertBatch(batch, n);
    return batch.added;
}

std::size_t LineStore::insertBatch(const std::string_view* lines, const std::string_view* keys,
                                   std::size_t n, RemovedLines* removed) {
    makeRoom(n);
    Batch<true> batch{*this, lines, keys, removed};
    table_.insertBatch(batch, n);
    return batch.added;
}

// Writes the key's length and then its bytes, and returns the place of the length with the flag
// set. The length is needed because no line break ends a key.
std::uint64_t LineStore::appendKey(std::string_view key) {
    const std::size_t need = kKeyLength + key.size();
    auto& chunks = keys_.chunks;
    if (need > kOwnChunkBytes || chunks.empty() ||
        chunks.back().block.size() - chunks.back().used < need) {
        // Below the flag of a key's place.
        if (chunks.size() >= kMaxChunks / 2) throw std::bad_alloc();
        std::size_t size = need;
        if (need <= kOwnChunkBytes) {
            // Regular chunks take 256 KiB, 512 KiB, 1 MiB, 2 MiB and from then on 4 MiB. The shift
            // stops at 8 so that it stays in range however many chunks there are.
            size = std::min(kChunkBytes, kFirstChunkBytes << std::min<std::size_t>(keyChunks_, 8));
            ++keyChunks_;
        }
        Chunk c;
        c.block = Block(size);
        chunks.push_back(std::move(c));
    }
    Chunk& c = chunks.back();
    char* at = c.block.data() + c.used;
    const auto size = static_cast<std::uint32_t>(key.size());
    std::memcpy(at, &size, kKeyLength);
    std::memcpy(at + kKeyLength, key.data(), key.size());
    const std::uint64_t place = (std::uint64_t(chunks.size() - 1) << kOffsetBits) | c.used;
    c.used += need;
    keys_.bytes += need;
    return place | kKeyPlace;
}

// Records where the exclude lines end. The forced new chunk puts that border between two chunks,
// which lets take() and keptSince() separate the two groups without splitting a chunk.
void LineStore::endSeen() {
    seenChunks_ = bytes_.chunks.size();
    seenLines_ = bytes_.lines;
    seenBytes_ = bytes_.bytes;
    freshChunk_ = true;
}

std::uint64_t LineStore::append(std::string_view line) {
    const std::size_t need = line.size() + break_.size;
    auto& chunks = bytes_.chunks;
    if (need > kOwnChunkBytes || chunks.empty() || freshChunk_ ||
        chunks.back().block.size() - chunks.back().used < need) {
        if (chunks.size() >= kMaxChunks) throw std::bad_alloc();
        // Regular chunks start small and double up to kChunkBytes, so a small result does not
        // take a whole large chunk.
        std::size_t size = need;
        if (need <= kOwnChunkBytes) {
            size =
                std::min(kChunkBytes, kFirstChunkBytes << std::min<std::size_t>(regularChunks_, 8));
            ++regularChunks_;
        }
        Chunk c;
        c.block = Block(size);
        chunks.push_back(std::move(c));
        freshChunk_ = false;
    }
    Chunk& c = chunks.back();
    char* at = c.block.data() + c.used;
    std::memcpy(at, line.data(), line.size());
    break_.put(at + line.size());
    // Taken before `used` moves on, so it names the line's first byte: offset 100 in the second
    // chunk gives (1 << 22) | 100 = 4194404.
    const std::uint64_t place = (std::uint64_t(chunks.size() - 1) << kOffsetBits) | c.used;
    c.used += need;
    bytes_.bytes += need;
    return place;
}

// The table goes first, because its places point into the chunks that leave. Chunks are moved, not
// copied, and the totals are differences: 10 lines of which 3 were seen give a result of 7.
ResultBytes LineStore::take() {
    table_.release();
    regularChunks_ = 0;
    keys_ = ResultBytes{};
    keyChunks_ = 0;
    ResultBytes out;
    auto& chunks = bytes_.chunks;
    const auto seenEnd = chunks.begin() + static_cast<std::ptrdiff_t>(seenChunks_);
    out.chunks.assign(std::make_move_iterator(seenEnd), std::make_move_iterator(chunks.end()));
    out.lines = bytes_.lines - seenLines_;
    out.bytes = bytes_.bytes - seenBytes_;
    // Drops the emptied chunk objects past the border, so that what moves to seen_ is the exclude
    // lines' chunks alone.
    chunks.erase(seenEnd, chunks.end());
    seen_.chunks = std::move(chunks);
    seen_.lines = seenLines_;
    seen_.bytes = seenBytes_;
    bytes_ = ResultBytes{};
    seenChunks_ = 0;
    seenLines_ = seenBytes_ = 0;
    return out;
}

ResultBytes LineStore::takeSeen() {
    ResultBytes out = std::move(seen_);
    // Resets the counts along with the chunks, so a second call returns an empty result.
    seen_ = ResultBytes{};
    return out;
}

// Drops the table and the stored bytes, those set aside by take() included. The line break stays
// set.
void LineStore::release() noexcept {
    table_.release();
    regularChunks_ = 0;
    keys_ = ResultBytes{};
    keyChunks_ = 0;
    bytes_ = ResultBytes{};
    seen_ = ResultBytes{};
    seenChunks_ = 0;
    seenLines_ = seenBytes_ = 0;
}

}  // namespace dedup::detail
