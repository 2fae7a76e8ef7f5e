#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/parallel/ChunkWork.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dedup::detail::parallel {

struct Counts {
    std::uint64_t linesRead = 0;
    std::uint64_t countedLines = 0;
    std::uint64_t keptLines = 0;
};

// The gathered chunks committed in input order: the counts after each, and, with a memory
// budget, the cut at the first kept line whose kept bytes, with kBudgetBytesPerKeptLine for
// every kept line, pass it, as the single pass would cut there.
class Commits {
public:
    Commits(std::uint64_t budget, TextForm form, std::uint64_t inputEnd, std::size_t breakSize);

    // Commits the gathered chunk, or finds the cut in it: false then.
    bool commit(const ChunkWork& cw);

    const Counts& running() const { return running_; }
    // The counts after each committed chunk.
    const std::vector<Counts>& after() const { return after_; }

    // After a cut: the counts up to the kept line that passed the budget, where its bytes end in
    // the result, and where the input goes on (the start of the next line).
    bool cut() const { return cut_; }
    const Counts& cutCounts() const { return cutCounts_; }
    const char* headEnd() const { return headEnd_; }
    std::uint64_t resumeAt() const { return resumeAt_; }

private:
    bool passesBudget(std::uint64_t bytes, std::uint64_t lines) const;
    template <typename Lines>
    void cutIn(const ChunkWork& cw);

    const std::uint64_t budget_;
    const TextForm form_;
    const std::uint64_t inputEnd_;
    const std::size_t breakSize_;
    Counts running_;
    std::vector<Counts> after_;
    std::uint64_t committedBytes_ = 0;  // of the kept lines, line breaks included
    bool seenNonEmpty_ = false;
    bool cut_ = false;
    Counts cutCounts_;
    const char* headEnd_ = nullptr;
    std::uint64_t resumeAt_ = 0;
};

}  // namespace dedup::detail::parallel
