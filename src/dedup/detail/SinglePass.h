#pragma once

#include "dedup/LineFilter.h"
#include "dedup/LineKey.h"
#include "dedup/TextForm.h"
#include "dedup/detail/InputReader.h"
#include "dedup/detail/KeyBatch.h"
#include "dedup/detail/LineCounts.h"
#include "dedup/detail/LineForms.h"
#include "dedup/detail/LineRules.h"
#include "dedup/detail/LineStore.h"
#include "dedup/detail/ResultBytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dedup::detail {

class RemovedLines;

namespace spill {
class Spill;
}

// The filter in one pass over the inputs, block by block: each line is split off, and the
// non-empty ones are kept in the line store, looked up in batches, until their bytes pass the
// memory budget; from then on they go to the run out of core. The lines of the exclude lists come
// first: kept in the store as seen only, never counted, kept or removed.
class SinglePass {
public:
    using Counts = LineCounts;
    // `spillOver` starts the run out of core with the lines kept so far, the exclude lists' lines
    // and the bytes of the inputs still to come; `publish` is told after every block and every
    // batch of lines; `beforeRead` (if set) before every read, once the lines read so far are
    // decided.
    struct Hooks {
        std::function<spill::Spill&(ResultBytes head, ResultBytes seen, std::uint64_t inputLeft)>
            spillOver;
        std::function<void()> publish;
        std::function<void()> beforeRead;
    };
    // An input or an exclude list, read from where its reader stands to its end.
    struct Source {
        InputReader* reader = nullptr;
        bool seenOnly = false;         // an exclude list
        std::uint64_t laterBytes = 0;  // of the regular inputs after it, for the run out of core
        std::size_t index = 0;         // the run's own number for it
    };

    SinglePass(const LineRules& rules, std::uint64_t budget, RemovedLines* removed,
               std::stop_token stop);

    // Goes on after the workers' cut at the budget: the lines before are counted, and the run is
    // out of core already.
    void goOnOutOfCore(const Counts& counts, spill::Spill& spill);

    // Reads the sources in order, each to its end, or to a line that is too long; the exclude
    // lists come before every input. May be called again with the sources that follow. Returns
    // Finished (the rest is out of core when spilling()) or LineTooLong, in the source of the
    // index failedSource().
    // Throws platform::FileError, std::bad_alloc, RunStopped.
    LineFilter::Status run(const Source* sources, std::size_t n, const Hooks& hooks);

    // The exclude lists are all read: the lines held so far are seen only.
    void endSeen();

    const Counts& counts() const { return counts_; }
    std::size_t failedSource() const { return failed_; }
    // The index of the source being read, ~0 before the first.
    std::size_t reading() const { return source_ ? source_->index : ~std::size_t(0); }
    bool spilling() const { return spill_ != nullptr; }
    // Reading the exclude lists.
    bool seenOnly() const { return seenOnly_; }
    const LineStore& store() const { return store_; }
    // After Finished in memory: the kept lines, then the exclude lists' lines.
    ResultBytes take() { return store_.take(); }
    ResultBytes takeSeen() { return store_.takeSeen(); }

private:
    template <typename Lines, bool Keyed>
    LineFilter::Status read(const Source& source, const Hooks& hooks);
    template <bool Keyed>
    bool handleLine(std::string_view line, bool inBlock, const Hooks& hooks);
    bool handleKeyedAtOnce(std::string_view line, const Hooks& hooks);
    void flushBatch(const Hooks& hooks);
    void spillIfOverBudget(const Hooks& hooks);
    bool pendingTooLong();
    LineFilter::Status tooLong();

    const LineRules rules_;
    const LineLimit limit_;
    const std::uint64_t budget_;
    RemovedLines* const removed_;
    const std::stop_token stop_;
    std::optional<LineKey> key_;
    LineStore store_;
    spill::Spill* spill_ = nullptr;
    // Non-empty lines of the current block not yet looked up; they point into the block.
    std::string_view batch_[LineStore::kBatch];
    KeyBatch<LineStore::kBatch> keys_;
    std::size_t batched_ = 0;
    // The start of a line whose end is not read yet.
    std::string pending_;
    std::size_t pendingCountedAt_ = 0;
    // The last line ended at a CR at the end of what was read: an LF next is that break's.
    bool crEnded_ = false;
    bool seenNonEmpty_ = false;
    // The source being read is an exclude list; one was read.
    bool seenOnly_ = false;
    bool hadSeen_ = false;
    bool seenEnded_ = false;
    const Source* source_ = nullptr;
    std::uint64_t laterBytes_ = 0;
    std::size_t failed_ = 0;
    Counts counts_;
    // Where the lines read now are counted (the exclude lists' nowhere), and where their removed
    // lines go.
    Counts ignored_;
    Counts* counting_ = &counts_;
    RemovedLines* removing_ = nullptr;
};

}  // namespace dedup::detail
