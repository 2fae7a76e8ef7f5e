#pragma once

#include "dedup/LineFilter.h"
#include "dedup/ResultText.h"
#include "run/CloseReason.h"
#include "run/RunView.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace run {

// The file in which a save with the option "削除した行も保存する" leaves the removed lines beside
// DataFile<n>.txt.
QString removedLinesFileName(std::uint32_t n);

// The run behind the main window: the filter run, the save and its report, the button sets, the
// three buttons' handlers and the exit protocol. It knows no widget; it shows everything through
// its RunView, asks through dialogs(), reads and sets runFlags(), and lets pending window events
// run through `yield`, inside which a click or a close may be handled nested. It makes no file
// operation itself: the run's thread opens, reads and writes, and saves the result at its
// request, while this side only waits a little at a time and yields.
class RunController {
public:
    RunController(RunView& view, std::function<void()> yield);

    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    // The result of the last run: the kept lines as the bytes of the result file. It stays with
    // the run, which lives until ResetRun.
    const dedup::ResultText& ResultText() const;
    std::uint8_t ResultReady = 0;  // a result waits to be saved
    std::uint8_t ResultSaved = 0;  // the result file has been written
    // The options Check2 to Check5 as they stood when the last run started; a change after the
    // start does not reach the run. They stay with the run until ResetRun.
    const RunOptions& runOptions() const { return options_; }

    // Button handlers.
    void Command1_Click();  // open: filter a file, then save and report
    void Command3_Click();  // abort: only raises AbortRequested
    void Command4_Click();  // reset: asks, then back to idle

    // The open button's whole path on a file chosen outside the dialog (the file given on the
    // command line, a file dropped on the window): the same guard, run, save and messages.
    void OpenFile(const QString& path);

    // One whole filter run: the dialog, the read loop, the stop path and the failure handler.
    void FileOpen();
    // The same run on `path` in place of the dialog's answer. A path that names no regular file
    // (an empty one included) fails like a file that cannot be read.
    void FileOpen(const QString& path);

    // Nothing is running and no result waits: the state in which the open button is enabled.
    bool isIdle() const;

    // Saves the result and reports the outcome.
    void SaveSequence();
    // Writes the result as the next free DataFile<N>.txt in AppFolder(), and with the option
    // "削除した行も保存する" the removed lines beside it, both or neither.
    void SaveResultFile();

    // Discards the result and returns every control and flag to the idle state.
    void ResetRun();
    void ShowBusyButtons();
    void ShowDoneButtons();
    // Gives each of the three buttons the face colour of its enabled state.
    void PaintButtons();

    // Exit confirmation; `cancel` true keeps the window open.
    void Form_QueryUnload(bool& cancel, CloseReason reason);
    // Ends the process (through run::endProcess).
    void Form_Unload();
    // The program unloads the main window itself: the exit confirmation with `reason`, and unless
    // it cancels, Form_Unload.
    void Unload(CloseReason reason = CloseReason::Program);

private:
    void openAndSave(const std::optional<QString>& chosen);
    void fileOpen(const std::optional<QString>& chosen);
    enum class FilterOutcome {
        Completed,
        Empty,
        Stopped,
        Failed,
        UnifyFailed,
        WorkingCopyMissing,
        SaveFailed,  // the removed lines' file could not be made or written
    };
    FilterOutcome filterFile(const QString& path, bool unify, bool& tooLong);
    std::optional<dedup::LineFilter::SaveAnswer> awaitSave(bool abortable);
    void replaceFailed();
    void stopPath(bool tooLong);
    void failureHandler();

    RunView& view_;
    std::function<void()> yield_;
    std::unique_ptr<dedup::LineFilter> run_;  // the last run, until ResetRun
    RunOptions options_;                      // the last run's options, until ResetRun
};

}  // namespace run
