/*
 * Takes one run from the opening of its inputs to the outcome on the board. run() opens inputs and
 * outputs, reads the exclude lists with a single pass, then gives the inputs to the workers if
 * useWorkers() allows it and to the single pass otherwise; workers cut at the budget hand back to
 * a single pass out of core. The steps share opened_, where the exclude lists stand before the
 * inputs, and progress_, which runFilter() owns and completes on a failure. A step that returns
 * false has ended the run already.
 */
#include "dedup/detail/Run.h"

#include "dedup/LineBreaks.h"
#include "dedup/detail/GuardedOutput.h"
#include "dedup/detail/Pipeline.h"
#include "dedup/detail/ResultTexts.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/SaveDesk.h"
#include "dedup/detail/WorkingCopy.h"
#include "dedup/detail/parallel/ParallelRun.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

namespace dedup::detail {
namespace {

using Phase = LineFilter::Phase;
using Status = LineFilter::Status;
using Kind = LineFilter::FailedFile::Kind;

}  // namespace

Pipeline::Pipeline(const RunSettings& settings, ProgressBoard& board,
                   const std::shared_ptr<platform::HiddenNames>& names, std::stop_token stop,
                   Progress& progress)
    : s_(settings),
      board_(board),
      names_(names),
      stop_(std::move(stop)),
      progress_(progress),
      pool_(std::clamp(settings.threads, 1u, parallel::kMaxShards)) {
    // The same rules go to the workers and to each single pass, so a line gets the same key
    // whichever of them reads it.
    rules_.lineEnd = settings.lineEnd;
    rules_.loneCr = settings.loneCr;
    rules_.key = settings.key;
    rules_.decoder = settings.decoder;
    rules_.counter = settings.encoding;
}

WriteBehind& Pipeline::writes() {
    // Made at the first call and shared by the later ones.
    if (!writes_)
        writes_ = std::make_unique<WriteBehind>(spill::Spill::ioBytesFor(s_.budget), stop_);
    return *writes_;
}

// The inputs, opened here rather than by the caller: no open of them ever waits (for a pipe's
// writer, say), and whether each is a regular file is told by the open file itself.
bool Pipeline::openInputs() {
    if (s_.inputs.empty()) {
        end(Status::ReadError);
        return false;
    }
    if (s_.unifyLineBreaks) return unify();
    std::vector<RunSource> sources;
    for (std::size_t i = 0; i < s_.excludes.size(); ++i)
        sources.push_back({s_.excludes[i], {Kind::ExcludeList, i}});
    // The inputs follow the exclude lists, so firstInput_ parts the two: with 2 lists and 3
    // inputs, the indices 0 and 1 are lists and 2 to 4 are inputs.
    for (std::size_t i = 0; i < s_.inputs.size(); ++i)
        sources.push_back({s_.inputs[i], {Kind::Input, i}});
    const Status status = openSources(sources, *s_.files, s_.blockBytes, s_.regularOnly, opened_,
                                      rules_.form, progress_);
    if (status != Status::More) {
        end(status);
        return false;
    }
    firstInput_ = s_.excludes.size();
    return true;
}

// The working copy of the one input, then its reading in place of the input.
bool Pipeline::unify() {
    const LineFilter::FailedFile input{Kind::Input, 0};
    // Named before the open, so that a FileError thrown from there on is told with this file.
    progress_.file = input;
    const std::unique_ptr<platform::File> file =
        s_.files->open(s_.inputs.front().path, platform::FileRole::Input);
    const std::optional<platform::FileState> opened = file->state();
    if (s_.regularOnly && !opened) {
        end(Status::ReadError);
        return false;
    }
    if (opened && opened->size == 0) {
        end(Status::EmptyInput);
        return false;
    }
    progress_.phase = Phase::Unifying;
    publish();
    const WorkingCopyOutcome outcome = writeWorkingCopy(*file, opened, s_.unifyFolder, *s_.files,
                                                        names_, writes(), stop_, kUnifyBlockBytes);
    switch (outcome) {
        case WorkingCopyOutcome::Written:
            break;
        case WorkingCopyOutcome::Failed:
            end(Status::UnifyFailed);
            return false;
        case WorkingCopyOutcome::Blocked:
            end(Status::WorkingCopyBlocked);
            return false;
    }
    const std::string copy = s_.unifyFolder + kWorkingCopyName;
    // The copy is opened by its path below, so the path is looked at again first: a copy that is
    // gone, or is no regular file, gets a status of its own.
    if (s_.files->kindOf(copy, platform::FileRole::WorkingCopy) != platform::PathKind::Regular) {
        end(Status::WorkingCopyMissing);
        return false;
    }
    progress_.phase = Phase::InMemory;
    publish();
    // The copy goes under the input's name, so a failure while it is read names the input and not
    // the hidden working file.
    const Status status = openSources({{{copy, {}}, input}}, *s_.files, s_.blockBytes, false,
                                      opened_, rules_.form, progress_);
    if (status != Status::More) {
        end(status);
        return false;
    }
    return true;
}

void Pipeline::inputsStayedStill() {
    for (OpenSource& s : opened_) {
        // Compares each input's state now with the one taken at its opening; exclude lists and
        // inputs without such a state are passed over. It runs before an outcome is told, so a
        // change ends the run as a read error and not with counts of mixed contents.
        if (s.exclude() || !s.opened || s.file->state() == s.opened) continue;
        progress_.file = s.name;
        throw platform::FileError("an input changed while it was read", platform::FileRole::Input);
    }
}

// All inputs regular and large enough; nothing leaves them to the single pass.
bool Pipeline::useWorkers() const {
    if (s_.threads < 2 || !parallel::fitsTheWorkers(opened_.size() - firstInput_)) return false;
    std::uint64_t body = 0;
    for (std::size_t i = firstInput_; i < opened_.size(); ++i) {
        const OpenSource& s = opened_[i];
        if (!s.regular()) return false;
        body += s.bodyEnd(rules_.form) - s.bodyStart();
    }
    const std::size_t chunk = std::min(s_.blockBytes, parallel::kChunkBytes);
    // With a block size other than the default, one byte more than a chunk is enough. For blocks
    // of 4096 bytes, where kChunkBytes is no smaller, that is 4097 bytes, which make two chunks.
    const std::uint64_t least =
        s_.blockBytes == kDefaultReadBlockBytes ? parallel::kLeastBytes : chunk + 1;
    return body >= least;
}

std::uint64_t Pipeline::bytesAfter(std::size_t input) const {
    std::uint64_t bytes = 0;
    // Inputs that are not regular have no size to add, so the sum can be too low. For regular
    // files of 10, 20 and 30 bytes it is 50 after the first and 0 after the last.
    for (std::size_t i = input + 1; i < opened_.size(); ++i)
        if (opened_[i].regular()) bytes += opened_[i].opened->size;
    return bytes;
}

void Pipeline::takeCounts(const SinglePass::Counts& c) {
    progress_.linesRead = c.linesRead;
    progress_.countedLines = c.countedLines;
    // Out of core, the spill has the count of kept lines and the pass's own no longer holds.
    progress_.keptLines = spill_ ? spill_->keptLines() : c.keptLines;
    progress_.emptyLines = c.emptyLines;
    progress_.bytesRead = c.bytesRead;
}

// Returns true when the single pass must read on from resumeFrom, and false when the run has its
// outcome.
bool Pipeline::runWorkers(std::size_t& resumeFrom) {
    parallel::Setup setup;
    for (std::size_t i = firstInput_; i < opened_.size(); ++i) {
        const OpenSource& s = opened_[i];
        setup.inputs.push_back({s.file.get(), s.bodyStart(), s.bodyEnd(rules_.form), 0});
    }
    setup.rules = rules_;
    setup.threads = s_.threads;
    setup.chunkBytes = std::min(s_.blockBytes, parallel::kChunkBytes);
    setup.budget = s_.budget;
    setup.seen = seen_.lines ? &seen_ : nullptr;
    setup.removed = removed_.get();
    parallel::ParallelRun workers(setup, pool_, stop_);
    const Status status = workers.run(sink_.get(), [&](const parallel::Counts& c) {
        takeCounts(c);
        publish();
    });
    if (status == Status::Finished || status == Status::LineTooLong) inputsStayedStill();
    // Without the sink, the steps below count 0 bytes as kept there.
    if (workers.sinkFailed()) sink_.reset();
    // The last counts come with the outcome, not before it.
    takeCounts(workers.counts());
    if (status == Status::Finished) {
        finishInMemory(workers.take(), sink_ ? sink_->keptBytes() : 0);
        return false;
    }
    if (status != Status::More) {
        // The workers count inputs from 0, without the exclude lists: with 2 lists, their input 1
        // is opened_[3].
        progress_.file = opened_[firstInput_ + workers.failedInput()].name;
        end(status);
        return false;
    }
    // The cut at the budget: the single pass reads on from the next line, out of core.
    const std::size_t input = firstInput_ + workers.resumeInput();
    const std::uint64_t resumeAt = workers.resumeAt();
    const OpenSource& in = opened_[input];
    // What is still to read: stopping at 600 of 1000 bytes with 500 bytes of files to come leaves
    // 900. The comparison keeps the unsigned difference from wrapping when resumeAt lies past the
    // size.
    const std::uint64_t left =
        (in.opened->size > resumeAt ? in.opened->size - resumeAt : 0) + bytesAfter(input);
    const parallel::Counts counts = workers.counts();
    // setup.seen points at seen_, so it may be moved from only now that run() has returned.
    spill::Spill& spill =
        spillOver(workers.take(), std::move(seen_), left, sink_ ? sink_->keptBytes() : 0);
    // The reader must stand at the cut before the new pass reads, and the pass takes over the
    // workers' counts, so the totals go on rather than start again.
    in.reader->resume(resumeAt, rules_.form);
    pass_.emplace(rules_, s_.budget, removed_.get(), stop_);
    pass_->goOnOutOfCore(counts, spill);
    resumeFrom = input;
    return true;
}

// The single pass on the inputs from `from` on.
void Pipeline::readOn(std::size_t from) {
    const Status status = pass_->run(sources_.data() + from, sources_.size() - from, hooks_);
    if (status == Status::LineTooLong) {
        inputsStayedStill();
        takeCounts(pass_->counts());
        progress_.file = opened_[pass_->failedSource()].name;
        return end(status);
    }
    inputsStayedStill();
    // The last counts come with the outcome, not before it.
    takeCounts(pass_->counts());
    streamKept();
    if (spill_) {
        // The pass is destroyed first, so that what it holds is free while the parts are finished.
        pass_.reset();
        return finishOutOfCore();
    }
    finishInMemory(pass_->take(), streamed_);
}

void Pipeline::run() {
    if (!openInputs()) return;
    openOutputs();
    for (std::size_t i = 0; i < opened_.size(); ++i) {
        const OpenSource& s = opened_[i];
        // Each source carries its index in opened_, because readOn() hands over only a part of the
        // list and still looks failedSource() up in opened_ directly.
        sources_.push_back({s.reader.get(), s.exclude(), bytesAfter(i), i});
    }
    // The hooks reach pass_ and streamed_ through this, so they stay right when pass_ is replaced
    // by a later pass.
    hooks_.spillOver = [this](ResultBytes head, ResultBytes seen,
                              std::uint64_t left) -> spill::Spill& {
        return spillOver(std::move(head), std::move(seen), left, streamed_);
    };
    hooks_.publish = [this] {
        takeCounts(pass_->counts());
        if (pass_->reading() < opened_.size()) progress_.file = opened_[pass_->reading()].name;
        publish();
    };
    if ((sink_ && sink_->isStream()) || s_.removedStream)
        hooks_.beforeRead = [this] { streamKept(); };

    // When the pool starts no thread, the single pass does all the work.
    const bool workers = useWorkers() && pool_.start(s_.threads) > 0;
    pass_.emplace(rules_, s_.budget, removed_.get(), stop_);
    try {
        if (firstInput_) {
            // The exclude lists first, into the store or past the budget into the parts.
            if (pass_->run(sources_.data(), firstInput_, hooks_) == Status::LineTooLong) {
                progress_.file = opened_[pass_->failedSource()].name;
                return end(Status::LineTooLong);
            }
        }
        std::size_t from = firstInput_;
        // Exclude lists that went past the budget already keep the run in the single pass.
        // Otherwise their lines move to seen_ for the workers; the taken result is dropped, as
        // this pass was given no input.
        if (workers && !pass_->spilling()) {
            pass_->endSeen();
            pass_->take();
            seen_ = pass_->takeSeen();
            pass_.reset();
            if (!runWorkers(from)) return;
        }
        readOn(from);
    } catch (const platform::FileError& e) {
        // pass_ is empty while the workers run, and the file named by inputsStayedStill() then
        // stands.
        if (e.role == platform::FileRole::Input && pass_ && pass_->reading() < opened_.size())
            progress_.file = opened_[pass_->reading()].name;
        throw;
    }
}

void runFilter(const RunSettings& settings, ProgressBoard& board, SaveDesk& desk,
               const std::shared_ptr<platform::HiddenNames>& names, std::stop_token stop) {
    // A failure is told once everything of the run is given back, so that the memory is free
    // again when the caller hears of it.
    Progress progress;
    Status failure;
    try {
        // The Pipeline is a temporary, destroyed at the end of this statement or as an exception
        // leaves it; progress lives outside it, so the handlers can still read the file and
        // counts.
        Pipeline(settings, board, names, stop, progress).run();
        // Everything but the result is given back by now.
        if (progress.status == Status::Finished)
            serveSave(
                desk, *settings.files,
                settings.hasFolder ? std::optional<std::string>(settings.folder) : std::nullopt,
                board.result(), board.removed(), settings.removedName, names, stop);
        return;
    } catch (const RunStopped&) {
        return;  // abandoned: nobody waits for the outcome
    } catch (const std::bad_alloc&) {
        failure = Status::OutOfMemory;
    } catch (const OutputFailed& e) {
        failure = e.closed ? Status::OutputClosed : Status::WriteFailed;
        progress.file = {e.kind, 0};
    } catch (const platform::FileError& e) {
        failure = e.role == platform::FileRole::Input ? Status::ReadError : Status::SpillFailed;
        // Out of core the result file is written as the run goes: its failure names it.
        if (e.role == platform::FileRole::Result)
            progress.file = {LineFilter::FailedFile::Kind::Output, 0};
    } catch (const std::system_error&) {
        failure = Status::SpillFailed;  // no thread for the writer
    }
    progress.status = failure;
    // finish() ignores this state if the board already has its last one.
    board.finish(progress);
}

}  // namespace dedup::detail
