/*
 * Opens the places a run's lines go to, feeds them and reports the finished results to the board.
 * openOutputs() comes first; a null sink_ afterwards means that the result stays in memory for
 * now. While the single pass runs, streamKept() passes new lines to a stream, and spillOver()
 * hands the kept lines to a spill when the run leaves memory. finishInMemory() or
 * finishOutOfCore() then ends the run, both through finishWith(), which picks the form of the
 * result.
 */
#include "dedup/detail/GuardedOutput.h"
#include "dedup/detail/Pipeline.h"
#include "dedup/detail/ResultTexts.h"

#include <cstdint>
#include <string_view>
#include <utility>

// The run's outputs: the kept lines to a result file or a stream, the removed lines, and the
// results that the run ends with.
namespace dedup::detail {
namespace {

using Phase = LineFilter::Phase;
using Status = LineFilter::Status;
using Kind = LineFilter::FailedFile::Kind;

// Writes the bytes of `bytes` past their first `written` ones, which the sink has already.
void writePast(ResultSink& sink, const ResultBytes& bytes, std::uint64_t written) {
    // `at` counts the bytes before the current chunk. With chunks of 100 and 50 bytes and 120
    // written, the first is passed over and the second is written from its byte 20 on.
    std::uint64_t at = 0;
    for (const Chunk& c : bytes.chunks) {
        if (at + c.used > written) {
            const std::size_t skip = written > at ? std::size_t(written - at) : 0;
            sink.write(std::string_view(c.block.data() + skip, c.used - skip));
        }
        at += c.used;
    }
}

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

}  // namespace

void Pipeline::openOutputs() {
    const KeptBreak lineBreak = rules_.lineBreak();
    try {
        if (s_.removedStream) {
            removed_ = std::make_unique<RemovedLines>(
                std::make_shared<GuardedOutput>(s_.removedStream(), Kind::RemovedLines),
                rules_.form, lineBreak);
        } else if (s_.removedLines) {
            // The file is kept here as well as in the writer, because removedResult() later hands
            // it over as a result of its own.
            removedFile_ =
                s_.files->createHidden(s_.removedFolder, platform::FileRole::Removed, names_);
            removed_ = std::make_unique<RemovedLines>(
                std::make_shared<GuardedOutput>(removedFile_, Kind::RemovedLines), rules_.form,
                lineBreak);
        }
        if (s_.output)
            sink_ = std::make_unique<ResultSink>(
                std::make_shared<GuardedOutput>(s_.output(), Kind::Output), rules_.form);
    } catch (const platform::FileError&) {
        // The removed lines are opened before the output, so a set removed_ means that the output
        // failed. Swapping the two steps would make this name the wrong file.
        throw OutputFailed{removed_ || !s_.removedLines ? Kind::Output : Kind::RemovedLines, false};
    }
    // A result file that cannot be made leaves the result in memory; past the budget that fails
    // the run.
    if (sink_ || !s_.hasFolder) return;
    try {
        sink_ = std::make_unique<ResultSink>(*s_.files, s_.folder, names_, rules_.form);
    } catch (const platform::FileError&) {
        sink_.reset();
    }
}

spill::Spill& Pipeline::spillOver(ResultBytes head, ResultBytes seen, std::uint64_t inputLeft,
                                  std::uint64_t headWritten) {
    // A second try at the result file that openOutputs() could not make. A FileError is not caught
    // here, as the run cannot go on in memory. The new sink holds nothing yet, so the head must be
    // written from its start.
    if (!sink_) {
        sink_ = std::make_unique<ResultSink>(*s_.files, s_.folder, names_, rules_.form);
        headWritten = 0;
    }
    // Must come before the spill is made, which takes `head` over by move.
    writePast(*sink_, head, headWritten);
    spill::Spill::Settings settings;
    settings.files = s_.files;
    settings.folder = s_.workFolder ? *s_.workFolder : s_.folder;
    settings.budget = s_.budget;
    settings.rules = rules_;
    settings.inputLeft = inputLeft;
    // The spill gets a plain pointer, null when removed lines are not wanted; the pipeline stays
    // the owner.
    settings.removed = removed_.get();
    settings.writes = &writes();
    settings.stop = stop_;
    spill_ = std::make_unique<spill::Spill>(settings, std::move(head), std::move(seen));
    progress_.phase = Phase::Spilling;
    publish();
    return *spill_;
}

void Pipeline::streamKept() {
    // Until endSeen(), keptSince() would start at the exclude lines, so nothing is streamed while
    // the pass reads those. `streamed_` moves to the returned end, and a call without new lines
    // writes nothing.
    if (sink_ && sink_->isStream() && pass_ && !pass_->spilling() && !pass_->seenOnly())
        streamed_ =
            pass_->store().keptSince(streamed_, [&](std::string_view b) { sink_->write(b); });
    if (removed_ && s_.removedStream) removed_->flush();
}

void Pipeline::finishWith(std::unique_ptr<AssembledResult> result, ResultBytes bytes) {
    // Done before the outcome is chosen, so the removed lines are completed and reported even when
    // no line was kept.
    ResultText removed = removedResult();
    if (!progress_.keptLines) {
        progress_.status = Status::NoKeptLine;
        board_.finish(progress_, {}, std::move(removed));
        return;
    }
    progress_.status = Status::Finished;
    progress_.file = {};
    // The order of these cases matters: a result means a file, a sink without a result means a
    // stream, and no sink means that the bytes are handed over in memory.
    if (result)
        return board_.finish(progress_, ResultTexts::onDisk(std::move(result)), std::move(removed));
    if (sink_) return board_.finish(progress_, {}, std::move(removed));  // a stream took them
    board_.finish(progress_,
                  ResultTexts::inMemory(std::move(bytes), byteOrderMarkBytes(rules_.form)),
                  std::move(removed));
}

void Pipeline::finishInMemory(ResultBytes bytes, std::uint64_t written) {
    if (sink_ && progress_.keptLines) {
        try {
            writePast(*sink_, bytes, written);
            std::unique_ptr<AssembledResult> result = sink_->finish(bytes.lines);
            return finishWith(std::move(result), ResultBytes{});
        } catch (const platform::FileError&) {
            // The result stays in memory only.
            sink_.reset();
        }
    }
    // Reached without a sink, without kept lines, or after the file failed. writePast() only reads
    // the chunks, so `bytes` is still whole. The sink must be reset by then, or finishWith() would
    // take it for a stream and drop the bytes.
    finishWith(nullptr, std::move(bytes));
}

// Needs the spill and the sink, both of which spillOver() leaves set. The spill calls `tell` to
// have its phase and count published; the count is read once more after the end, since the sink is
// finished with it.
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
    finishWith(sink_->finish(progress_.keptLines), ResultBytes{});
}

ResultText Pipeline::removedResult() {
    if (!removed_) return {};
    // Finished before its size and line count are read. A stream of removed lines ends here
    // without a result text, as there is no file to hand over.
    removed_->finish();
    if (!removedFile_) return {};
    return ResultTexts::onDisk(
        std::make_unique<AssembledResult>(removedFile_, removed_->size(), removed_->lines()));
}

}  // namespace dedup::detail
