#pragma once

#include "dedup/LineFilter.h"
#include "dedup/TextForm.h"
#include "dedup/detail/InputReader.h"
#include "dedup/detail/LineForms.h"
#include "dedup/detail/LineStore.h"
#include "dedup/detail/ResultBytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dedup::detail {

namespace spill {
class Spill;
}

// The filter in one pass over the input, block by block: each line is split off, and the
// non-empty ones are kept in the line store, looked up in batches, until their bytes pass the
// memory budget; from then on they go to the run out of core.
class SinglePass {
public:
    struct Counts {
        std::uint64_t linesRead = 0;
        std::uint64_t countedLines = 0;  // all but the first non-empty line
        std::uint64_t keptLines = 0;     // in the store, or the head of the run out of core
    };
    // `spillOver` starts the run out of core with the lines kept so far and the bytes of the
    // input still to come; `publish` is told after every block and every batch of lines.
    struct Hooks {
        std::function<spill::Spill&(ResultBytes head, std::uint64_t inputLeft)> spillOver;
        std::function<void()> publish;
    };

    SinglePass(InputReader& reader, TextForm form, const platform::CharCounter& system,
               std::uint64_t budget, std::stop_token stop);

    // Goes on after the workers' cut at the budget: the lines before are counted, and the run is
    // out of core already.
    void goOnOutOfCore(const Counts& counts, spill::Spill& spill);

    // Reads to the end of the input, or to a line that is too long. Returns Finished (the rest is
    // out of core when spilling()), NoKeptLine or LineTooLong. Throws platform::FileError,
    // std::bad_alloc, RunStopped.
    LineFilter::Status run(const Hooks& hooks);

    const Counts& counts() const { return counts_; }
    bool spilling() const { return spill_ != nullptr; }
    // After Finished in memory: the kept lines.
    ResultBytes take() { return store_.take(); }

private:
    template <typename Lines>
    LineFilter::Status run(const Hooks& hooks);
    bool handleLine(std::string_view line, bool inBlock, const Hooks& hooks);
    void flushBatch(const Hooks& hooks);
    bool overBudget() const;
    bool pendingTooLong();

    InputReader& reader_;
    const TextForm form_;
    const LineLimit limit_;
    const std::uint64_t budget_;
    const std::stop_token stop_;
    LineStore store_;
    spill::Spill* spill_ = nullptr;
    // Non-empty lines of the current block not yet looked up; they point into the block.
    std::string_view batch_[LineStore::kBatch];
    std::size_t batched_ = 0;
    // The start of a line whose end is not read yet.
    std::string pending_;
    std::size_t pendingCountedAt_ = 0;
    bool seenNonEmpty_ = false;
    Counts counts_;
};

}  // namespace dedup::detail
