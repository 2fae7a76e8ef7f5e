#pragma once

#include "dedup/LineKey.h"
#include "dedup/TextForm.h"
#include "dedup/detail/LineRules.h"
#include "dedup/detail/ResultBytes.h"
#include "dedup/detail/WorkFiles.h"
#include "dedup/detail/spill/Levels.h"
#include "platform/Files.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedup::detail {
class RemovedLines;
class ResultSink;
}  // namespace dedup::detail

namespace dedup::detail::spill {

// A filter run past its memory budget, out of core. The lines kept in memory so far (the head)
// are the result's first lines, in the result file already; they go into parts by their key's
// hash, and so do the exclude lists' lines held so far, seen as kept ones are but never written.
// Every later non-empty line goes into the parts too, with its part noted in a tag file in input
// order. Once the input has ended, each part is deduplicated on its own within the budget (a
// part that does not fit is split into smaller parts by another hash, as often as needed), which
// gives one bit per later line: kept or not. The assembly then walks the tags and appends every
// kept line, in input order, to the result file, and every other to the removed lines.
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
        LineRules rules;
        std::uint64_t inputLeft = 0;  // bytes of the input not read yet, 0 when unknown
        RemovedLines* removed = nullptr;
        WriteBehind* writes = nullptr;
        std::stop_token stop;
    };

    // The bytes the files' buffers, and as much again on its way to the disk, may take.
    static std::size_t ioBytesFor(std::uint64_t budget);

    // `head`: the kept lines so far; `seen`: the exclude lists' lines so far.
    Spill(const Settings& settings, ResultBytes head, ResultBytes seen);

    // Lines read after the head, in input order (not blank, whole units in UTF-16), each with its
    // key (the line itself for the exact rule): `seen` for the exclude lists' lines, which come
    // before every other.
    void add(const std::string_view* lines, const std::string_view* keys, std::size_t n,
             bool seen) {
        Level& top = *levels_.front();
        for (std::size_t i = 0; i < n; ++i) top.addLater(lines[i], keys[i], seen);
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
    void addHead(ResultBytes& head);
    std::string_view keyOf(std::string_view line) { return key_ ? key_->key(line) : line; }
    std::size_t partsFor(std::uint64_t bytes, std::uint64_t records, std::size_t most) const;
    void deduplicate(const std::function<void()>& progress);
    void split();
    void distribute(Level& level, const Part& source);
    void join();
    void assemble(ResultSink& sink);

    const LineRules rules_;
    const KeptBreak break_;
    RemovedLines* const removed_;
    std::optional<LineKey> key_;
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
