#pragma once

#include "dedup/LineFilter.h"
#include "dedup/ResultText.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace dedup::detail {

// Where a run stands: the counts are always those of a prefix of the input's lines.
struct Progress {
    std::uint64_t linesRead = 0;
    std::uint64_t countedLines = 0;
    std::uint64_t keptLines = 0;
    std::uint64_t emptyLines = 0;
    std::uint64_t bytesRead = 0;
    LineFilter::Phase phase = LineFilter::Phase::InMemory;
    LineFilter::Status status = LineFilter::Status::More;
    // The file being read, and after a failure the file it is about; after MixedForms the
    // earlier file of another form.
    LineFilter::FailedFile file;
    LineFilter::FailedFile formFile;

    // A new state is one of other counts, phase or status: bytes read alone, or another file,
    // are told with the next.
    bool operator==(const Progress& o) const {
        return linesRead == o.linesRead && countedLines == o.countedLines &&
               keptLines == o.keptLines && emptyLines == o.emptyLines && phase == o.phase &&
               status == o.status;
    }
};

// What the run's thread tells the facade: each new state of the run in order, the last with its
// outcome, and then the result. The facade's thread only ever waits here.
class ProgressBoard {
public:
    using Clock = std::chrono::steady_clock;

    // The run's side. A state equal to the last one is not told again.
    void publish(const Progress& progress);
    // The last state, whose status is not More; with the result after Finished, and the removed
    // lines' file after Finished or NoKeptLine.
    void finish(const Progress& progress, ResultText result = {}, ResultText removed = {});

    // The facade's side. Waits until the deadline, or until the run is over, and shows the
    // latest state; a deadline that has passed shows the next state in order (waiting for it a
    // little past the deadline at most), so a caller that keeps no time at all still sees the
    // lines come in. A deadline of time_point::max() waits for the end.
    const Progress& show(Clock::time_point deadline);
    const Progress& shown() const { return shown_; }
    // True once the state shown is the last.
    bool over() const { return shown_.status != LineFilter::Status::More; }
    // The result, once finish() has given it: to the run's thread that gave it, and to the
    // facade's once it has seen the last state.
    const ResultText& result() const { return result_; }
    // The same for the removed lines' file, to the run's thread until the facade takes it.
    const ResultText& removed() const { return removed_; }
    ResultText takeResult();
    ResultText takeRemoved();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Progress> unseen_;
    Progress last_;  // the last one told
    bool finished_ = false;
    // The facade waits for the next state, not only for the end: only then is a new state worth
    // waking it for (a wake-up for every batch of lines costs the run more than its work).
    bool wantsNext_ = false;
    ResultText result_;
    ResultText removed_;
    Progress shown_;  // the facade's thread only
};

}  // namespace dedup::detail
