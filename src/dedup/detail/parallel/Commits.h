#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/LineCounts.h"
#include "dedup/detail/parallel/ChunkScan.h"
#include "dedup/detail/parallel/ChunkWork.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace dedup::detail::parallel {

using Counts = LineCounts;

// A committed chunk's removed lines, for the run's thread to write.
struct RemovedPiece {
    Buffer bytes;
    std::size_t size = 0;
    std::uint64_t lines = 0;
};

// The gathered chunks committed in input order: the counts after each, and, with a memory
// budget, the cut at the first kept line whose kept bytes, with kBudgetBytesPerKeptLine for
// every kept line (the exclude lists' lines held from the start count too), pass it, as the
// single pass would cut there.
class Commits {
public:
    Commits(std::uint64_t budget, std::uint64_t seenBytes, std::uint64_t seenLines, TextForm form,
            const ChunkGeometry& geometry, std::size_t breakSize);

    // Commits the gathered chunk (its removed lines go to removed()), or finds the cut in it:
    // false then.
    bool commit(ChunkWork& cw);

    const Counts& running() const { return running_; }
    // The counts after each committed chunk.
    const std::vector<Counts>& after() const { return after_; }
    // The removed lines of the committed chunks not yet taken, in order.
    std::deque<RemovedPiece>& removed() { return removed_; }

    // After a cut: the counts up to the kept line that passed the budget, where its bytes end in
    // the result, and where the inputs go on (the start of the next line).
    bool cut() const { return cut_; }
    const Counts& cutCounts() const { return cutCounts_; }
    const char* headEnd() const { return headEnd_; }
    std::size_t resumeInput() const { return resumeInput_; }
    std::uint64_t resumeAt() const { return resumeAt_; }

private:
    bool passesBudget(std::uint64_t bytes, std::uint64_t lines) const;
    template <typename Lines>
    void cutIn(ChunkWork& cw);

    const std::uint64_t budget_;
    const std::uint64_t seenLines_;
    const TextForm form_;
    const ChunkGeometry& geometry_;
    const std::size_t breakSize_;
    Counts running_;
    std::vector<Counts> after_;
    std::deque<RemovedPiece> removed_;
    std::uint64_t committedBytes_ = 0;  // of the kept lines, line breaks included
    bool seenNonEmpty_ = false;
    bool cut_ = false;
    Counts cutCounts_;
    const char* headEnd_ = nullptr;
    std::size_t resumeInput_ = 0;
    std::uint64_t resumeAt_ = 0;
};

}  // namespace dedup::detail::parallel
