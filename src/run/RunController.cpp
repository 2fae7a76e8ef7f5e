#include "run/RunController.h"

#include "dedup/LineFilter.h"
#include "dedup/MemoryBudget.h"
#include "dedup/ResultFile.h"
#include "platform/FileNames.h"
#include "platform/TextDecoder.h"
#include "platform/TextEncoding.h"
#include "run/AppFolder.h"
#include "run/Messages.h"
#include "run/ProcessEnd.h"
#include "run/RunFlags.h"
#include "run/Services.h"

#include <chrono>
#include <new>
#include <utility>

using namespace Qt::StringLiterals;

namespace run {

QString removedLinesFileName(std::uint32_t n) {
    return u"DataFile%1_削除行.txt"_s.arg(n);
}

RunController::RunController(RunView& view, std::function<void()> yield)
    : view_(view), yield_(std::move(yield)) {
    if (!yield_) yield_ = [] {};
}

void RunController::PaintButtons() {
    const ButtonSet set = view_.buttons();
    for (Button button : {Button::Open, Button::Abort, Button::Reset})
        view_.paintFace(button, faceColourFor(isEnabled(set, button)));
}

void RunController::ShowBusyButtons() {
    view_.setButtons(kBusyButtons);
    PaintButtons();
}

void RunController::ShowDoneButtons() {
    view_.setButtons(kDoneButtons);
    PaintButtons();
}

void RunController::ResetRun() {
    RunFlags& flags = runFlags();
    view_.setStatusText(QString());
    flags.Busy = 0;
    ResultSaved = 0;
    // The run goes, and with it its result; what it leaves is freed without waiting for it.
    run_.reset();
    options_ = {};
    flags.AbortRequested = 0;
    ResultReady = 0;
    view_.setProgressValue(0);
    view_.setButtons(kIdleButtons);
    // The result never lives in a control, so there is no text box to empty here.
    PaintButtons();
}

void RunController::Command1_Click() {
    openAndSave(std::nullopt);
}

void RunController::OpenFile(const QString& path) {
    openAndSave(path);
}

void RunController::openAndSave(const std::optional<QString>& chosen) {
    if (runFlags().Busy) return;
    fileOpen(chosen);
    if (ResultReady) {
        ShowBusyButtons();
        SaveSequence();
    }
}

void RunController::Command3_Click() {
    runFlags().AbortRequested = 1;
}

void RunController::Command4_Click() {
    const RunFlags& flags = runFlags();
    if (flags.Busy || flags.Quitting) return;
    if (dialogs().question(messages::ResetQuestion) == Answer::Yes) ResetRun();
}

void RunController::SaveSequence() {
    RunFlags& flags = runFlags();
    if (ResultSaved || flags.Busy) return;
    flags.AbortRequested = 0;
    ButtonSet set = view_.buttons();
    set.reset = false;
    set.abort = true;
    view_.setButtons(set);
    PaintButtons();
    SaveResultFile();
    if (ResultSaved) {
        ShowDoneButtons();
        if (!flags.Quitting) dialogs().information(messages::Completed);
        flags.Busy = 0;
        return;
    }
    ResetRun();
    if (!flags.Quitting) dialogs().information(messages::Aborted);
}

const dedup::ResultText& RunController::ResultText() const {
    static const dedup::ResultText none;
    return run_ ? run_->result() : none;
}

bool RunController::isIdle() const {
    const RunFlags& flags = runFlags();
    return !flags.Busy && !flags.Quitting && !ResultReady;
}

void RunController::FileOpen() {
    fileOpen(std::nullopt);
}

void RunController::FileOpen(const QString& path) {
    fileOpen(path);
}

void RunController::fileOpen(const std::optional<QString>& chosen) {
    RunFlags& flags = runFlags();
    if (flags.Busy) return;
    ResultReady = 0;
    ResultSaved = 0;
    flags.AbortRequested = 0;
    run_.reset();
    options_ = {};

    // Only the dialog can be cancelled; an empty path given from outside is a failure.
    const QString path =
        chosen ? *chosen : dialogs().openFileName(qtFileFilter(messages::FileFilter));
    if (!chosen && path.isEmpty()) {
        ResetRun();
        return;
    }

    flags.Busy = 1;
    ShowBusyButtons();

    // The options are read once, as the run starts.
    const bool unify = view_.optionTicked();
    options_ = view_.runOptions();
    bool tooLong = false;
    FilterOutcome outcome;
    try {
        outcome = filterFile(path, unify, tooLong);
    } catch (const std::bad_alloc&) {
        outcome = FilterOutcome::Failed;
    }
    // A run that did not complete is gone before any message is shown.
    if (outcome != FilterOutcome::Completed) run_.reset();
    switch (outcome) {
        case FilterOutcome::Completed:
            return;
        case FilterOutcome::Empty:
            ResetRun();
            return;
        case FilterOutcome::Stopped:
            stopPath(tooLong);
            return;
        case FilterOutcome::Failed:
            failureHandler();
            return;
        case FilterOutcome::UnifyFailed:
            if (!flags.Quitting) dialogs().warning(messages::UnifyFailed);
            replaceFailed();
            return;
        case FilterOutcome::WorkingCopyMissing:
            replaceFailed();
            return;
        case FilterOutcome::SaveFailed:
            // Nothing can be saved without the removed lines: the save's own messages.
            ResetRun();
            if (flags.Quitting) return;
            dialogs().warning(messages::SaveFailed);
            dialogs().information(messages::Aborted);
            return;
    }
}

RunController::FilterOutcome RunController::filterFile(const QString& path, bool unify,
                                                       bool& tooLong) {
    using Status = dedup::LineFilter::Status;
    using Phase = dedup::LineFilter::Phase;
    const RunFlags& flags = runFlags();

    // The run works on a thread of its own, from the opening of the file on; this loop only
    // shows where it stands and yields. On a machine with more than one core the run's workers
    // filter large files.
    run_ = std::make_unique<dedup::LineFilter>(platform::TextEncoding::system(),
                                               dedup::kDefaultReadBlockBytes,
                                               dedup::defaultFilterThreads());
    dedup::LineFilter& filter = *run_;
    // The window reads a regular file and nothing else; a 0-byte one is no run.
    filter.requireRegularFile();
    // Past its budget the run goes on in work files beside the result file.
    const std::uint64_t budget = services().memoryBudget;
    const std::string folder = platform::fileName(AppFolder());
    filter.setMemoryBudget(budget ? budget : dedup::defaultMemoryBudget(), folder);
    if (services().files) filter.setFiles(*services().files);
    // The working copy first, which the run then reads in place of the chosen file.
    if (unify) filter.setUnifyLineBreaks(folder);
    // The options compare the lines the run reads, those of the working copy when there is one.
    if (options_.ignoreCase || options_.ignoreWidth || options_.trim) {
        dedup::KeyOptions key;
        key.ignoreWidth = options_.ignoreWidth;
        key.ignoreCase = options_.ignoreCase;
        key.trim = options_.trim;
        filter.setKeyOptions(key, platform::TextDecoder::system());
    }
    // The removed lines go to a hidden file beside the result's as the run goes; the save names
    // both or neither.
    if (options_.saveRemoved)
        filter.setRemovedLinesName(
            [](std::uint32_t n) { return platform::fileName(removedLinesFileName(n)); });
    filter.open(platform::fileName(path));

    bool maximumSet = false;
    Status status;
    for (;;) {
        status = filter.step(std::chrono::steady_clock::now() + services().yieldInterval);
        if (status == Status::EmptyInput) return FilterOutcome::Empty;
        if (status == Status::ReadError || status == Status::OutOfMemory ||
            status == Status::SpillFailed || status == Status::WorkingCopyBlocked)
            return FilterOutcome::Failed;
        if (status == Status::WriteFailed) return FilterOutcome::SaveFailed;
        // While the working copy is written the read loop has not begun: the label and the bar
        // wait for it. An abort acts here as anywhere: the copy is dropped, and the old one stays.
        const bool copying = filter.phase() == Phase::Unifying;
        if (!copying) {
            if (!maximumSet) view_.setProgressMaximum(100);
            maximumSet = true;
            view_.setStatusText(QString::number(filter.linesRead()));
            view_.setProgressValue(dedup::progressBarPosition(filter.countedLines()));
        }
        yield_();
        if (status == Status::UnifyFailed) return FilterOutcome::UnifyFailed;
        if (status == Status::WorkingCopyMissing) return FilterOutcome::WorkingCopyMissing;
        if (status == Status::LineTooLong) tooLong = true;
        if (tooLong || flags.Quitting || flags.AbortRequested) return FilterOutcome::Stopped;
        if (status != Status::More) break;
    }

    // The last yield before the result is taken: an abort or a close seen here stops the run
    // like one seen between two lines; a run is never completed after it.
    yield_();
    if (flags.Quitting || flags.AbortRequested) return FilterOutcome::Stopped;
    if (status != Status::Finished) return FilterOutcome::Failed;

    // The result stays with the run, whose thread saves it.
    const std::uint64_t lines = filter.keptLines();
    view_.setStatusText(QString::number(lines) + messages::LinesSuffix);
    ButtonSet set = view_.buttons();
    set.abort = false;
    set.reset = true;
    view_.setButtons(set);
    PaintButtons();
    view_.setProgressValue(100);
    ResultReady = 1;
    runFlags().Busy = 0;
    return FilterOutcome::Completed;
}

// The working copy could not be made or is not there: the run ends.
void RunController::replaceFailed() {
    RunFlags& flags = runFlags();
    ResetRun();
    if (flags.Quitting) {
        flags.SkipExitConfirm = 1;
        Unload(CloseReason::Program);
        return;
    }
    dialogs().information(messages::ReplaceFailed);
}

void RunController::stopPath(bool tooLong) {
    RunFlags& flags = runFlags();
    ResetRun();
    if (flags.Quitting) {
        flags.SkipExitConfirm = 1;
        Unload(CloseReason::Program);
        return;
    }
    dialogs().information(tooLong ? messages::LineTooLong : messages::Aborted);
}

void RunController::failureHandler() {
    ResetRun();
    if (runFlags().Quitting) return;
    dialogs().warning(messages::OpenFailed);
}

void RunController::SaveResultFile() {
    using Answer = dedup::LineFilter::SaveAnswer;
    RunFlags& flags = runFlags();
    auto fail = [&] {
        ResetRun();
        if (!flags.Quitting) dialogs().warning(messages::SaveFailed);
    };
    ResultSaved = 0;
    flags.Busy = 1;
    if (!run_) {
        fail();
        return;
    }
    // The search for the free number: a yield, then the try, which the run's thread makes.
    std::optional<std::uint32_t> number;
    for (std::uint32_t n = 1; n <= dedup::kMaxResultNumber; ++n) {
        yield_();
        run_->tryResultNumber(n);
        const std::optional<Answer> answer = awaitSave(true);
        // An abort or a close while the try was under way; the flag says which.
        if (!answer) break;
        if (*answer == Answer::Free) {
            number = n;
            break;
        }
        if (*answer != Answer::Taken || flags.AbortRequested || flags.Quitting) break;
    }
    // Tested again: a flag raised during the last yield counts even when a number was found.
    // The run then goes with the reset, and so does its result: nothing is written.
    if (flags.AbortRequested || flags.Quitting) {
        ResetRun();
        return;
    }
    if (!number) {
        fail();
        return;
    }
    yield_();
    // A close that went ahead in this yield has ended the program; nothing may be written.
    if (flags.Quitting) {
        ResetRun();
        return;
    }
    // The write, once asked for, completes: an abort no longer stops it.
    run_->writeResult(*number);
    const std::optional<Answer> written = awaitSave(false);
    if (!written) {
        ResetRun();
        return;
    }
    if (*written != Answer::Written) {
        fail();
        return;
    }
    ResultSaved = 1;
    flags.Busy = 0;
}

// The answer to the save's last request. Meanwhile the window goes on answering: whenever the
// answer is late it yields, and a close in such a yield (or an abort, where `abortable`) ends
// the wait with nothing.
std::optional<dedup::LineFilter::SaveAnswer> RunController::awaitSave(bool abortable) {
    const RunFlags& flags = runFlags();
    for (;;) {
        if (!run_) return std::nullopt;
        const auto answer =
            run_->awaitSave(std::chrono::steady_clock::now() + services().yieldInterval);
        if (answer != dedup::LineFilter::SaveAnswer::Pending) return answer;
        yield_();
        if (flags.Quitting || (abortable && flags.AbortRequested)) return std::nullopt;
    }
}

void RunController::Form_QueryUnload(bool& cancel, CloseReason reason) {
    RunFlags& flags = runFlags();
    const bool noQuestion = reason == CloseReason::SessionEnd || flags.AbortRequested ||
                            flags.Quitting || flags.SkipExitConfirm;
    if (!noQuestion && dialogs().question(messages::ExitQuestion) != Answer::Yes) {
        cancel = true;
        return;
    }
    flags.Quitting = 1;
    view_.unloadWindow(u"frmLogo"_s);
    view_.unloadWindow(u"frmInfo"_s);
}

void RunController::Form_Unload() {
    endProcess(0);
}

void RunController::Unload(CloseReason reason) {
    bool cancel = false;
    Form_QueryUnload(cancel, reason);
    if (cancel) return;
    Form_Unload();
}

}  // namespace run
