#pragma once

#include "dedup/detail/Block.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace dedup::detail {

inline void prefetchForRead(const void* p) {
    __builtin_prefetch(p, 0, 3);
}

// The one line table of the engine, an open-addressing table of slots (TableSlot.h), for the
// single pass's kept lines, each shard's on several threads and each part's out of core. A slot
// holds bits of the line's hash and the line's place, which only the table's owner can read, so
// each lookup goes through the owner's batch: it gives each line's hash and tells whether the
// line at a place is the same.
//
// Lines are looked up in batches, each one in three stages some lines apart: its home slot is
// prefetched, then the kept line that the first slot of an equal hash names, and only then is the
// line decided, in order. Most lookups miss every cache, so overlapping them is what makes a
// large table fast.
template <typename Slot>
class LineTable {
public:
    static constexpr unsigned kHashBits = Slot::kHashBits;

    // The table stays at most `loadNumerator / loadDenominator` full.
    LineTable(unsigned loadNumerator, unsigned loadDenominator)
        : loadNumerator_(loadNumerator), loadDenominator_(loadDenominator) {}
    LineTable(LineTable&&) noexcept = default;
    LineTable& operator=(LineTable&&) noexcept = default;

    std::size_t size() const { return used_; }
    std::size_t capacity() const { return capacity_; }
    std::uint64_t bytes() const { return std::uint64_t(capacity_) * sizeof(Slot); }
    Slot* cells() const { return reinterpret_cast<Slot*>(table_.data()); }

    // True when `more` lines fit without growing.
    bool fits(std::size_t more) const { return capacity_ && used_ + more <= growAt_; }
    // The smallest capacity from `least` on (a power of two) that holds `lines` lines.
    std::size_t capacityFor(std::uint64_t lines, std::size_t least) const {
        std::size_t capacity = least;
        while (capacity / loadDenominator_ * loadNumerator_ < lines) capacity *= 2;
        return capacity;
    }

    // Builds the table anew with `capacity` slots (a power of two that holds every kept line);
    // onMove(slot, index) learns where each kept slot went. Throws std::bad_alloc.
    template <typename OnMove>
    void rebuild(std::size_t capacity, OnMove onMove) {
        unsigned shift = kHashBits;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
        Block table(capacity * sizeof(Slot));
        // Every slot is read before it is first written.
        table.populate();
        auto* to = reinterpret_cast<Slot*>(table.data());
        const Slot* from = cells();
        const std::size_t mask = capacity - 1;
        for (std::size_t i = 0; i < capacity_; ++i) {
            if (from[i].empty()) continue;
            std::size_t j = from[i].hash() >> shift;
            while (!to[j].empty()) j = (j + 1) & mask;
            to[j] = from[i];
            onMove(to[j], j);
        }
        table_ = std::move(table);
        capacity_ = capacity;
        shift_ = shift;
        growAt_ = capacity / loadDenominator_ * loadNumerator_;
    }
    void rebuild(std::size_t capacity) {
        rebuild(capacity, [](const Slot&, std::size_t) {});
    }

    // Looks up lines [0, n) of `batch` in order and keeps the new ones. The table does not grow
    // meanwhile: fits(n) must hold. The batch gives:
    //   std::uint64_t hash(i)        line i's hash, kHashBits bits
    //   std::string_view line(i)
    //   void prefetchLine(i)         line i's bytes, where they may be far from this core
    //   const char* at(place)        the start of the kept line at a place, to prefetch it
    //   bool same(place, i)          the kept line at `place` is line i (or has its key)
    //   void seen(i)                 line i is kept already
    //   bool keep(i, hash, slot, index)  line i is new: keep it and set the slot's hash and place;
    //                                false when it cannot (no room), which ends the batch
    // Returns how many lines were looked up: n, or the index of the one that could not be kept.
    template <typename Batch>
    std::size_t insertBatch(Batch& batch, std::size_t n) {
        constexpr std::size_t kSlotLead = 16, kLineLead = 16, kRing = 64;
        static_assert(kSlotLead + kLineLead < kRing && (kRing & (kRing - 1)) == 0);
        std::uint64_t hashes[kRing], candidates[kRing];
        Slot* const table = cells();
        const std::size_t mask = capacity_ - 1;
        for (std::size_t i = 0; i < n + kSlotLead + kLineLead; ++i) {
            if (i < n) {
                const std::uint64_t h = batch.hash(i);
                hashes[i % kRing] = h;
                const Slot* slot = table + home(h);
                prefetchForRead(slot);
                // The next cache line too when the first two slots of the probe reach it.
                if ((reinterpret_cast<std::uintptr_t>(slot) & 63) > 64 - 2 * sizeof(Slot))
                    prefetchForRead(reinterpret_cast<const char*>(slot) + 64);
                batch.prefetchLine(i);
            }
            if (i >= kSlotLead && i - kSlotLead < n) {
                const std::size_t j = i - kSlotLead;
                candidates[j % kRing] =
                    candidateFor(batch, hashes[j % kRing], batch.line(j).size());
            }
            if (i < kSlotLead + kLineLead) continue;
            const std::size_t k = i - kSlotLead - kLineLead;
            const std::uint64_t h = hashes[k % kRing];
            const std::uint64_t candidate = candidates[k % kRing];
            if (candidate != kNoPlace && batch.same(candidate, k)) {
                batch.seen(k);
                continue;
            }
            // No early match: the line may still equal one kept since the candidate was looked
            // for, or share its hash with another line.
            std::size_t j = home(h);
            for (;; j = (j + 1) & mask) {
                const Slot& slot = table[j];
                if (slot.empty() || (slot.hash() == h && batch.same(slot.place(), k))) break;
            }
            if (!table[j].empty()) {
                batch.seen(k);
                continue;
            }
            if (!batch.keep(k, h, table[j], j)) return k;
            ++used_;
        }
        return n;
    }

    void release() {
        table_ = Block();
        capacity_ = used_ = growAt_ = 0;
        shift_ = kHashBits;
    }

private:
    static constexpr std::uint64_t kNoPlace = ~std::uint64_t(0);

    std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }

    // The place of the first kept line whose hash is `hash` (its first bytes and the end where
    // its line break stands prefetched), or kNoPlace.
    template <typename Batch>
    std::uint64_t candidateFor(Batch& batch, std::uint64_t hash, std::size_t size) const {
        const Slot* const table = cells();
        const std::size_t mask = capacity_ - 1;
        for (std::size_t j = home(hash);; j = (j + 1) & mask) {
            const Slot& slot = table[j];
            if (slot.empty()) return kNoPlace;
            if (slot.hash() == hash) {
                const char* kept = batch.at(slot.place());
                prefetchForRead(kept);
                prefetchForRead(kept + size + 1);
                return slot.place();
            }
        }
    }

    unsigned loadNumerator_;
    unsigned loadDenominator_;
    Block table_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::size_t growAt_ = 0;
    unsigned shift_ = kHashBits;
};

}  // namespace dedup::detail
