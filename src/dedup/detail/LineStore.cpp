#include "dedup/detail/LineStore.h"

#include "dedup/detail/LineHash.h"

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

static_assert(LineStore::kChunkBytes <= (std::size_t(1) << kOffsetBits));

}  // namespace

struct LineStore::Batch {
    LineStore& store;
    const std::string_view* lines;
    std::size_t added = 0;

    std::uint64_t hash(std::size_t i) const { return tableHash(lines[i]); }
    std::string_view line(std::size_t i) const { return lines[i]; }
    void prefetchLine(std::size_t) const {}
    const char* at(std::uint64_t place) const {
        return store.bytes_.chunks[place >> kOffsetBits].block.data() + (place & kOffsetMask);
    }
    bool same(std::uint64_t place, std::string_view line) const {
        const Chunk& chunk = store.bytes_.chunks[place >> kOffsetBits];
        const std::size_t offset = place & kOffsetMask;
        return store.break_.follows(chunk.block.data() + offset, chunk.used - offset, line);
    }
    void seen(std::size_t) const {}
    bool keep(std::size_t i, std::uint64_t h, WideSlot& slot, std::size_t) {
        slot.setHash(h);
        slot.setPlace(store.append(lines[i]));
        ++store.bytes_.lines;
        ++added;
        return true;
    }
};

std::size_t LineStore::insertBatch(const std::string_view* lines, std::size_t n) {
    if (!table_.fits(n))
        table_.rebuild(
            table_.capacityFor(table_.size() + n, std::max(kFirstCapacity, 2 * table_.capacity())));
    Batch batch{*this, lines};
    table_.insertBatch(batch, n);
    return batch.added;
}

std::uint64_t LineStore::append(std::string_view line) {
    const std::size_t need = line.size() + break_.size;
    auto& chunks = bytes_.chunks;
    if (need > kOwnChunkBytes || chunks.empty() ||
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
    }
    Chunk& c = chunks.back();
    char* at = c.block.data() + c.used;
    std::memcpy(at, line.data(), line.size());
    break_.put(at + line.size());
    const std::uint64_t place = (std::uint64_t(chunks.size() - 1) << kOffsetBits) | c.used;
    c.used += need;
    bytes_.bytes += need;
    return place;
}

ResultBytes LineStore::take() {
    table_.release();
    regularChunks_ = 0;
    ResultBytes out = std::move(bytes_);
    bytes_ = ResultBytes{};
    return out;
}

void LineStore::release() noexcept {
    table_.release();
    regularChunks_ = 0;
    bytes_ = ResultBytes{};
}

}  // namespace dedup::detail
