#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/ResultBytes.h"
#include "dedup/detail/WorkFiles.h"
#include "dedup/detail/spill/Levels.h"
#include "platform/Files.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedup::detail {
class ResultSink;
}

namespace dedup::detail::spill {

// A filter run past its memory budget, out of core. The lines kept in memory so far (the head)
// are the result's first lines, in the result file already; they go into parts by their hash.
// Every later non-empty line goes into the parts too, with its part noted in a tag file in input
// order. Once the input has ended, each part is deduplicated on its own within the budget (a
// part that does not fit is split into smaller parts by another hash, as often as needed), which
// gives one bit per later line: kept or not. The assembly then walks the tags and appends every
// kept line, in input order, to the result file.
//
// The files are unnamed work files in the result folder, written through the run's writer.
// Failures throw: platform::FileError when a file cannot be created, written or read back,
// std::bad_alloc; RunStopped once the run is asked to stop.
class Spill {
public:
    enum class Phase { Spilling, Deduplicating, Assembling };

    struct Settings {
        platform::FileSystem* files = nullptr;
        std::string folder;  // ends with '/', or empty for the current folder
        std::uint64_t budget = 0;
        TextForm form = TextForm::Bytes;
        std::uint64_t inputLeft = 0;  // bytes of the input not read yet, 0 when unknown
        WriteBehind* writes = nullptr;
        std::stop_token stop;
    };

    // The bytes the files' buffers, and as much again on its way to the disk, may take.
    static std::size_t ioBytesFor(std::uint64_t budget);

    Spill(const Settings& settings, ResultBytes head);

    // Lines read after the head, in input order (non-empty, whole units in UTF-16).
    void add(std::string_view line) { levels_.front()->addLater(line); }
    void add(const std::string_view* lines, std::size_t n) {
        Level& top = *levels_.front();
        for (std::size_t i = 0; i < n; ++i) top.addLater(lines[i]);
    }
    // After the input: deduplicates the parts and appends the later kept lines to `sink`,
    // telling `progress` after each piece of work.
    void finish(ResultSink& sink, const std::function<void()>& progress);

    Phase phase() const { return phase_.load(); }
    // The head's lines, and the later lines known to be kept.
    std::uint64_t keptLines() const { return headLines_ + laterKept_.load(); }

    // How the work was cut up, for tests and benchmarks.
    struct Plan {
        std::size_t inputParts = 0;
        std::size_t splits = 0;     // parts that did not fit and were split
        unsigned deepest = 0;       // the deepest level of parts
        std::size_t unbounded = 0;  // parts deduplicated past the limit (a few very long lines)
    };
    const Plan& plan() const { return plan_; }

private:
    void addHead(ResultBytes head);
    std::size_t partsFor(std::uint64_t bytes, std::uint64_t records, std::size_t most) const;
    void deduplicate(const std::function<void()>& progress);
    void split();
    void distribute(Level& level, const Part& source);
    void join();
    void assemble(ResultSink& sink);

    const TextForm form_;
    const std::stop_token stop_;
    std::size_t ioBytes_;
    std::uint64_t limit_;  // for one part's distinct lines
    LevelFiles files_;
    std::atomic<Phase> phase_{Phase::Spilling};
    Plan plan_;
    std::uint64_t headLines_ = 0;
    std::atomic<std::uint64_t> laterKept_{0};
    // levels_[0] holds the parts of the input; each further level splits one part of the level
    // before it.
    std::vector<std::unique_ptr<Level>> levels_;
};

}  // namespace dedup::detail::spill
