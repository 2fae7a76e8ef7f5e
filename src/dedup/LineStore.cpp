#include "dedup/LineStore.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace dedup::detail {
namespace {

constexpr unsigned kHashBits = 48;
constexpr std::uint64_t kHashMask = (std::uint64_t(1) << kHashBits) - 1;
constexpr unsigned kOffsetBits = 22;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;
// One place value is lost to the "plus one" of the slot encoding.
constexpr std::uint64_t kMaxChunks = (std::uint64_t(1) << (48 - kOffsetBits)) - 1;
constexpr std::size_t kFirstCapacity = 64;
constexpr std::uint64_t kNoPlace = ~std::uint64_t(0);

static_assert(LineStore::kChunkBytes <= (std::size_t(1) << kOffsetBits));

inline void prefetch(const void* p) {
    __builtin_prefetch(p, 0, 3);
}

}  // namespace

std::uint64_t LineStore::hashOf(std::string_view line) {
    return XXH3_64bits(line.data(), line.size()) & kHashMask;
}

const char* LineStore::placeToPointer(std::uint64_t place) const {
    return bytes_.chunks[place >> kOffsetBits].block.data() + (place & kOffsetMask);
}

void LineStore::setLineBreak(std::string_view lineBreak) {
    breakSize_ = lineBreak.size() == 4 ? 4 : 2;
    std::memcpy(breakBytes_, lineBreak.data(), breakSize_);
    std::memcpy(&break2_, breakBytes_, 2);
    std::memcpy(&break4_, breakBytes_, 4);
}

bool LineStore::sameLine(std::uint64_t place, std::string_view line) const {
    const Chunk& chunk = bytes_.chunks[place >> kOffsetBits];
    const std::size_t offset = place & kOffsetMask;
    return keptLineIs(chunk.block.data() + offset, chunk.used - offset, line, breakSize_, break2_,
                      break4_);
}

LineStore::Slot* LineStore::findSlot(std::string_view line, std::uint64_t hash) {
    auto* slots = reinterpret_cast<Slot*>(table_.data());
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
        Slot* s = slots + i;
        if (s->empty() || (s->hash() == hash && sameLine(s->place(), line))) return s;
    }
}

bool LineStore::insert(std::string_view line) {
    return insertBatch(&line, 1) == 1;
}

std::uint64_t LineStore::candidateFor(std::uint64_t hash, std::size_t size) const {
    const auto* slots = reinterpret_cast<const Slot*>(table_.data());
    const std::size_t mask = capacity_ - 1;
    for (std::size_t j = home(hash);; j = (j + 1) & mask) {
        const Slot& s = slots[j];
        if (s.empty()) return kNoPlace;
        if (s.hash() == hash) {
            const auto kept = reinterpret_cast<std::uintptr_t>(placeToPointer(s.place()));
            prefetch(reinterpret_cast<const void*>(kept));
            prefetch(reinterpret_cast<const void*>(kept + size + 1));
            return s.place();
        }
    }
}

bool LineStore::decide(std::string_view line, std::uint64_t hash, std::uint64_t candidate) {
    if (candidate != kNoPlace && sameLine(candidate, line)) return false;
    // No early match: the line may still equal one kept since the candidate was looked for, or
    // share its hash with another line.
    Slot* s = findSlot(line, hash);
    if (!s->empty()) return false;
    if (used_ == growAt_) {
        grow();
        s = findSlot(line, hash);
    }
    add(s, line, hash);
    return true;
}

std::size_t LineStore::insertBatch(const std::string_view* lines, std::size_t n) {
    if (capacity_ == 0) grow();
    // A pipeline over the lines: line i is hashed and its table slot prefetched; the slot of
    // line i - kSlotLead, by now in cache, names the kept line it most likely equals, which is
    // prefetched; line i - kSlotLead - kLineLead is decided. So a steady number of cache misses
    // is always in flight instead of one at a time.
    constexpr std::size_t kSlotLead = 16, kLineLead = 16, kRing = 64;
    static_assert(kSlotLead + kLineLead < kRing && (kRing & (kRing - 1)) == 0);
    std::uint64_t hashes[kRing], candidates[kRing];
    std::size_t added = 0;
    for (std::size_t i = 0; i < n + kSlotLead + kLineLead; ++i) {
        if (i < n) {
            const std::uint64_t h = hashOf(lines[i]);
            hashes[i % kRing] = h;
            const Slot* s = reinterpret_cast<const Slot*>(table_.data()) + home(h);
            prefetch(s);
            prefetch(s + 5);  // a slot may straddle two cache lines, and so may a short probe run
        }
        if (i >= kSlotLead && i - kSlotLead < n) {
            const std::size_t j = i - kSlotLead;
            candidates[j % kRing] = candidateFor(hashes[j % kRing], lines[j].size());
        }
        if (i >= kSlotLead + kLineLead) {
            const std::size_t k = i - kSlotLead - kLineLead;
            if (decide(lines[k], hashes[k % kRing], candidates[k % kRing])) ++added;
        }
    }
    return added;
}

void LineStore::keepUnlookedLast(std::string_view line) {
    append(line);
    ++bytes_.lines;
}

void LineStore::add(Slot* slot, std::string_view line, std::uint64_t hash) {
    slot->setHash(hash);
    slot->setPlace(append(line));
    ++used_;
    ++bytes_.lines;
}

void LineStore::grow() {
    // At most 4/5 full: short probe runs, and while the table doubles the old and the new slots
    // together stay near 45 bytes per kept line.
    const std::size_t capacity = capacity_ ? 2 * capacity_ : kFirstCapacity;
    unsigned shift = kHashBits;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
    Block table(capacity * sizeof(Slot));
    auto* to = reinterpret_cast<Slot*>(table.data());
    const auto* from = reinterpret_cast<const Slot*>(table_.data());
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < capacity_; ++i) {
        if (from[i].empty()) continue;
        std::size_t j = from[i].hash() >> shift;
        while (!to[j].empty()) j = (j + 1) & mask;
        to[j] = from[i];
    }
    table_ = std::move(table);
    capacity_ = capacity;
    shift_ = shift;
    growAt_ = capacity / 5 * 4;
}

std::uint64_t LineStore::append(std::string_view line) {
    const std::size_t need = line.size() + breakSize_;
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
    if (breakSize_ == 2)
        std::memcpy(at + line.size(), breakBytes_, 2);
    else
        std::memcpy(at + line.size(), breakBytes_, 4);
    const std::uint64_t place = (std::uint64_t(chunks.size() - 1) << kOffsetBits) | c.used;
    c.used += need;
    bytes_.bytes += need;
    return place;
}

ResultBytes LineStore::take() {
    table_ = Block();
    capacity_ = used_ = growAt_ = regularChunks_ = 0;
    shift_ = kHashBits;
    ResultBytes out = std::move(bytes_);
    bytes_ = ResultBytes{};
    return out;
}

void LineStore::release() noexcept {
    table_ = Block();
    capacity_ = used_ = growAt_ = regularChunks_ = 0;
    shift_ = kHashBits;
    bytes_ = ResultBytes{};
}

}  // namespace dedup::detail
