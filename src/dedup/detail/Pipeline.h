#pragma once

#include "dedup/detail/LineRules.h"
#include "dedup/detail/Progress.h"
#include "dedup/detail/RemovedLines.h"
#include "dedup/detail/ResultBytes.h"
#include "dedup/detail/ResultSink.h"
#include "dedup/detail/Run.h"
#include "dedup/detail/RunInputs.h"
#include "dedup/detail/SinglePass.h"
#include "dedup/detail/WorkFiles.h"
#include "dedup/detail/WorkerPool.h"
#include "dedup/detail/spill/Spill.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace dedup::detail {

// Everything one run holds, in the order it is given back: the spill before the writer its
// files go through, the workers before what they work on.
class Pipeline {
public:
    Pipeline(const RunSettings& settings, ProgressBoard& board,
             const std::shared_ptr<platform::HiddenNames>& names, std::stop_token stop,
             Progress& progress);

    void run();

private:
    using Status = LineFilter::Status;

    void publish() { board_.publish(progress_); }
    void end(Status status) {
        progress_.status = status;
        board_.finish(progress_);
    }
    WriteBehind& writes();

    // The inputs (or the working copy in their place) opened and their form known; false when the
    // run is over.
    bool openInputs();
    bool unify();
    // The run's outputs: the kept lines' stream or result file, the removed lines.
    void openOutputs();
    // The reading has ended: every regular input must be as it was when it was opened.
    void inputsStayedStill();
    bool useWorkers() const;
    // The workers on the inputs; false when they finished the run, true after their cut, where
    // the single pass reads on from the input `resumeFrom`.
    bool runWorkers(std::size_t& resumeFrom);
    void readOn(std::size_t from);

    void takeCounts(const SinglePass::Counts& c);
    spill::Spill& spillOver(ResultBytes head, ResultBytes seen, std::uint64_t inputLeft,
                            std::uint64_t headWritten);
    // A stream output gets the lines kept since the last time.
    void streamKept();
    // The kept lines of a run in memory, of which the first `written` bytes are in the sink.
    void finishInMemory(ResultBytes bytes, std::uint64_t written);
    void finishOutOfCore();
    void finishWith(std::unique_ptr<AssembledResult> result, ResultBytes bytes);
    ResultText removedResult();
    std::uint64_t bytesAfter(std::size_t input) const;

    const RunSettings& s_;
    ProgressBoard& board_;
    const std::shared_ptr<platform::HiddenNames>& names_;
    const std::stop_token stop_;
    Progress& progress_;
    LineRules rules_;
    std::vector<OpenSource> opened_;
    std::vector<SinglePass::Source> sources_;
    std::size_t firstInput_ = 0;  // in opened_: the exclude lists come first
    std::unique_ptr<WriteBehind> writes_;
    std::shared_ptr<platform::HiddenFile> removedFile_;
    std::unique_ptr<RemovedLines> removed_;
    std::unique_ptr<ResultSink> sink_;
    std::uint64_t streamed_ = 0;  // bytes of kept lines in a stream sink
    ResultBytes seen_;            // the exclude lists' lines, for the workers
    std::unique_ptr<spill::Spill> spill_;
    std::optional<SinglePass> pass_;
    SinglePass::Hooks hooks_;
    WorkerPool pool_;
};

}  // namespace dedup::detail
