#include "dedup/detail/Run.h"

#include "dedup/LineBreaks.h"
#include "dedup/detail/InputReader.h"
#include "dedup/detail/ResultSink.h"
#include "dedup/detail/ResultTexts.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/SaveDesk.h"
#include "dedup/detail/SinglePass.h"
#include "dedup/detail/WorkerPool.h"
#include "dedup/detail/WorkingCopy.h"
#include "dedup/detail/parallel/ParallelRun.h"
#include "dedup/detail/spill/Spill.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

namespace dedup::detail {
namespace {

using Phase = LineFilter::Phase;
using Status = LineFilter::Status;

Phase phaseOf(spill::Spill::Phase phase) {
    switch (phase) {
        case spill::Spill::Phase::Spilling:
            return Phase::Spilling;
        case spill::Spill::Phase::Deduplicating:
            return Phase::Deduplicating;
        case spill::Spill::Phase::Assembling:
            break;
    }
    return Phase::Assembling;
}

// Everything one run holds, in the order it is given back: the spill before the writer its
// files go through, the workers before what they work on.
class Pipeline {
public:
    Pipeline(const RunSettings& settings, ProgressBoard& board,
             const std::shared_ptr<platform::HiddenNames>& names, std::stop_token stop,
             Progress& progress)
        : s_(settings),
          board_(board),
          names_(names),
          stop_(std::move(stop)),
          progress_(progress),
          pool_(std::clamp(settings.threads, 1u, parallel::kMaxShards)) {}

    void run();

private:
    void publish() { board_.publish(progress_); }
    void end(Status status) {
        progress_.status = status;
        board_.finish(progress_);
    }
    WriteBehind& writes() {
        if (!writes_)
            writes_ = std::make_unique<WriteBehind>(spill::Spill::ioBytesFor(s_.budget), stop_);
        return *writes_;
    }
    bool openInput();
    bool unify();
    // The reading has ended: a regular input must be as it was when it was opened.
    void inputStayedStill();
    std::optional<ByteOrderMark> parallelForm() const;
    void openSink(TextForm form);
    spill::Spill& spillOver(ResultBytes head, std::uint64_t inputLeft, bool headInSink);
    // `inSink`: the kept lines are in the result file already.
    void finishInMemory(ResultBytes bytes, bool inSink);
    void finishOutOfCore();

    const RunSettings& s_;
    std::unique_ptr<platform::File> input_;
    std::optional<platform::FileState> opened_;  // the input's, when it was opened
    ProgressBoard& board_;
    const std::shared_ptr<platform::HiddenNames>& names_;
    const std::stop_token stop_;
    Progress& progress_;
    TextForm form_ = TextForm::Bytes;
    std::unique_ptr<WriteBehind> writes_;
    std::unique_ptr<ResultSink> sink_;
    std::unique_ptr<spill::Spill> spill_;
    WorkerPool pool_;
};

// The input, opened here rather than by the caller: no open of it ever waits (for a pipe's
// writer, say), and whether it is a regular file is told by the open file itself. False when the
// run is over.
bool Pipeline::openInput() {
    if (!s_.input) {
        end(Status::ReadError);
        return false;
    }
    input_ = s_.files->open(*s_.input, platform::FileRole::Input);
    opened_ = input_->state();
    if (s_.regularOnly && !opened_) {
        end(Status::ReadError);
        return false;
    }
    if (opened_ && opened_->size == 0) {
        end(Status::EmptyInput);
        return false;
    }
    return true;
}

void Pipeline::inputStayedStill() {
    if (opened_ && input_->state() != opened_)
        throw platform::FileError("the input changed while it was read", platform::FileRole::Input);
}

// The working copy, then its reading in place of the input. False when the run is over.
bool Pipeline::unify() {
    progress_.phase = Phase::Unifying;
    publish();
    const WorkingCopyOutcome outcome = writeWorkingCopy(*input_, opened_, s_.unifyFolder, *s_.files,
                                                        names_, writes(), stop_, kUnifyBlockBytes);
    input_.reset();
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
    if (s_.files->kindOf(copy, platform::FileRole::WorkingCopy) != platform::PathKind::Regular) {
        end(Status::WorkingCopyMissing);
        return false;
    }
    input_ = s_.files->open(copy, platform::FileRole::Input);
    opened_ = input_->state();
    progress_.phase = Phase::InMemory;
    publish();
    return true;
}

// The form of a regular input large enough for the workers, read from its first bytes; nothing
// leaves it to the single pass.
std::optional<ByteOrderMark> Pipeline::parallelForm() const {
    if (s_.threads < 2 || !opened_) return std::nullopt;
    const std::uint64_t size = opened_->size;
    char head[3];
    const std::size_t got = input_->readAt(head, std::min<std::uint64_t>(size, sizeof head), 0);
    const std::optional<ByteOrderMark> mark =
        byteOrderMarkOf(std::string_view(head, got), got == size);
    const std::size_t chunk = std::min(s_.blockBytes, parallel::kChunkBytes);
    const std::uint64_t least =
        s_.blockBytes == kDefaultReadBlockBytes ? parallel::kLeastBytes : chunk + 1;
    if (!mark || size - mark->size < least) return std::nullopt;
    return mark;
}

// A result file that cannot be made leaves the result in memory; past the budget that fails
// the run.
void Pipeline::openSink(TextForm form) {
    if (!s_.hasFolder) return;
    try {
        sink_ = std::make_unique<ResultSink>(*s_.files, s_.folder, names_, form);
    } catch (const platform::FileError&) {
        sink_.reset();
    }
}

spill::Spill& Pipeline::spillOver(ResultBytes head, std::uint64_t inputLeft, bool headInSink) {
    if (!sink_) {
        sink_ = std::make_unique<ResultSink>(*s_.files, s_.folder, names_, form_);
        headInSink = false;
    }
    if (!headInSink)
        for (const Chunk& c : head.chunks) sink_->write(std::string_view(c.block.data(), c.used));
    spill::Spill::Settings settings;
    settings.files = s_.files;
    settings.folder = s_.folder;
    settings.budget = s_.budget;
    settings.form = form_;
    settings.inputLeft = inputLeft;
    settings.writes = &writes();
    settings.stop = stop_;
    spill_ = std::make_unique<spill::Spill>(settings, std::move(head));
    progress_.phase = Phase::Spilling;
    publish();
    return *spill_;
}

void Pipeline::finishInMemory(ResultBytes bytes, bool inSink) {
    const std::uint64_t lines = bytes.lines;
    progress_.status = Status::Finished;
    if (sink_) {
        try {
            if (!inSink)
                for (const Chunk& c : bytes.chunks)
                    sink_->write(std::string_view(c.block.data(), c.used));
            board_.finish(progress_, ResultTexts::onDisk(sink_->finish(lines)));
            return;
        } catch (const platform::FileError&) {
            // The result stays in memory only.
            sink_.reset();
        }
    }
    board_.finish(progress_, ResultTexts::inMemory(std::move(bytes), byteOrderMarkBytes(form_)));
}

void Pipeline::finishOutOfCore() {
    const auto tell = [this] {
        progress_.phase = phaseOf(spill_->phase());
        progress_.keptLines = spill_->keptLines();
        publish();
    };
    spill_->finish(*sink_, tell);
    progress_.keptLines = spill_->keptLines();
    progress_.phase = Phase::Flushing;
    publish();
    std::unique_ptr<AssembledResult> result = sink_->finish(progress_.keptLines);
    progress_.status = Status::Finished;
    board_.finish(progress_, ResultTexts::onDisk(std::move(result)));
}

void Pipeline::run() {
    if (!openInput()) return;
    if (s_.unifyLineBreaks && !unify()) return;

    InputReader reader(*input_, s_.blockBytes, opened_);
    SinglePass::Hooks hooks;
    std::optional<SinglePass> pass;
    if (const std::optional<ByteOrderMark> mark = parallelForm();
        mark && pool_.start(s_.threads) > 0) {
        form_ = mark->form;
        openSink(form_);
        parallel::Setup setup;
        setup.input = input_.get();
        setup.bodyStart = mark->size;
        // In UTF-16 an odd final byte is no character.
        setup.end = mark->size + (opened_->size - mark->size) / unitBytes(form_) * unitBytes(form_);
        setup.form = form_;
        setup.counter = s_.encoding;
        setup.threads = s_.threads;
        setup.chunkBytes = std::min(s_.blockBytes, parallel::kChunkBytes);
        setup.budget = s_.budget;
        parallel::ParallelRun workers(setup, pool_, stop_);
        const auto tell = [this](const parallel::Counts& c) {
            progress_.linesRead = c.linesRead;
            progress_.countedLines = c.countedLines;
            progress_.keptLines = c.keptLines;
            publish();
        };
        const Status status = workers.run(sink_.get(), tell);
        if (status == Status::Finished || status == Status::NoKeptLine ||
            status == Status::LineTooLong)
            inputStayedStill();
        if (workers.sinkFailed()) sink_.reset();
        const parallel::Counts counts = workers.counts();
        progress_.linesRead = counts.linesRead;
        progress_.countedLines = counts.countedLines;
        progress_.keptLines = counts.keptLines;
        if (status == Status::Finished) return finishInMemory(workers.take(), true);
        if (status != Status::More) return end(status);
        // The cut at the budget: the single pass reads on from the next line, out of core.
        const std::uint64_t resumeAt = workers.resumeAt();
        const std::uint64_t left = opened_->size > resumeAt ? opened_->size - resumeAt : 0;
        spill::Spill& spill = spillOver(workers.take(), left, sink_ != nullptr);
        reader.resume(resumeAt, form_);
        pass.emplace(reader, form_, *s_.encoding, s_.budget, stop_);
        pass->goOnOutOfCore({counts.linesRead, counts.countedLines, counts.keptLines}, spill);
    } else {
        form_ = reader.readForm().form;
        openSink(form_);
        pass.emplace(reader, form_, *s_.encoding, s_.budget, stop_);
    }
    hooks.spillOver = [this](ResultBytes head, std::uint64_t left) -> spill::Spill& {
        return spillOver(std::move(head), left, false);
    };
    const auto takeCounts = [&] {
        const SinglePass::Counts& c = pass->counts();
        progress_.linesRead = c.linesRead;
        progress_.countedLines = c.countedLines;
        progress_.keptLines = spill_ ? spill_->keptLines() : c.keptLines;
    };
    hooks.publish = [&] {
        takeCounts();
        publish();
    };
    const Status status = pass->run(hooks);
    inputStayedStill();
    // The last counts come with the outcome, not before it.
    takeCounts();
    if (status != Status::Finished) return end(status);
    if (spill_) {
        input_.reset();
        return finishOutOfCore();
    }
    finishInMemory(pass->take(), false);
}

}  // namespace

void runFilter(const RunSettings& settings, ProgressBoard& board, SaveDesk& desk,
               const std::shared_ptr<platform::HiddenNames>& names, std::stop_token stop) {
    // A failure is told once everything of the run is given back, so that the memory is free
    // again when the caller hears of it.
    Progress progress;
    Status failure;
    try {
        Pipeline(settings, board, names, stop, progress).run();
        // Everything but the result is given back by now.
        if (progress.status == Status::Finished)
            serveSave(
                desk, *settings.files,
                settings.hasFolder ? std::optional<std::string>(settings.folder) : std::nullopt,
                board.result(), names, stop);
        return;
    } catch (const RunStopped&) {
        return;  // abandoned: nobody waits for the outcome
    } catch (const std::bad_alloc&) {
        failure = Status::OutOfMemory;
    } catch (const platform::FileError& e) {
        failure = e.role == platform::FileRole::Input ? Status::ReadError : Status::SpillFailed;
    } catch (const std::system_error&) {
        failure = Status::SpillFailed;  // no thread for the writer
    }
    progress.status = failure;
    board.finish(progress);
}

}  // namespace dedup::detail
