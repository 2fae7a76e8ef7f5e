/*
 * Drives one run from its checks to its exit code. The request is translated into settings of a
 * line filter, which is then stepped in time slices so that a progress line can be redrawn between
 * them. The last status decides the end: the outputs are delivered, or the run ends with the
 * message and exit code of its failure. Checks must come before the filter, and the progress line
 * is erased before a closing message or the statistics are printed.
 */
#include "cli/CommandRun.h"

#include "cli/OutputFiles.h"
#include "cli/ProcessEnd.h"
#include "cli/ProgressBar.h"
#include "dedup/MemoryBudget.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Streams.h"

#include <QFileInfo>

#include <utility>

namespace cli {
namespace {

using FailedFile = dedup::LineFilter::FailedFile;

}  // namespace

CommandRun::CommandRun(const Request& request, RunContext& context)
    : request_(request), context_(context) {}

void CommandRun::say(const std::string& text) {
    context_.writeError(std::string(kMessagePrefix) + text + "\n");
}

int CommandRun::usageError(Message message, const std::string& argument,
                           const std::string& second) {
    say(text(context_.language, message, {argument, second}));
    return kUsage;
}

// The exit code follows from the message: a line that is too long has its own, other failures
// share kFailed.
int CommandRun::failure(Message message, const std::string& argument, const std::string& second) {
    say(text(context_.language, message, {argument, second}));
    return message == Message::LineTooLong ? kTooLong : kFailed;
}

std::string CommandRun::shown(const std::string& fileName, bool input) const {
    return shownName(context_.language, fileName, input);
}

void CommandRun::setUp(dedup::LineFilter& filter) {
    // Streams and pipes go to the engine as they are: the single pass reads them as they come.
    const auto source = [this](const std::string& name) {
        dedup::LineFilter::Source s;
        s.path = name;
        // `open` is set for standard input alone; other sources carry just their path.
        if (name == kStandardStream) s.open = context_.openStandardInput;
        return s;
    };
    for (const std::string& name : request_.excludes) filter.addExcludeList(source(name));
    for (const std::string& name : request_.inputs) filter.addInput(source(name));
    filter.setFiles(*context_.files);
    // The result file, under its hidden name, goes beside -o, so naming it is all that is left;
    // the work files go to the work folder.
    const std::uint64_t budget = request_.memoryLimit.value_or(dedup::defaultMemoryBudget());
    filter.setMemoryBudget(budget, request_.output ? folderOf(*request_.output) : workFolder());
    filter.setWorkFolder(workFolder());
    // With standard output the filter writes the kept lines itself; with -o it leaves them for
    // deliver() to name or copy.
    if (request_.outputIsStandard()) filter.setOutput(context_.openStandardOutput);
    if (request_.removedIsStandard())
        filter.setRemovedLines(context_.openStandardOutput);
    else if (request_.removed)
        filter.setRemovedLines(folderOf(*request_.removed));
    if (!request_.key.exact()) filter.setKeyOptions(request_.key, *context_.decoder);
    filter.setLineEnd(request_.lineEnd);
    if (request_.unifyCrLf) filter.setLoneCrBreaks();
}

std::optional<std::uint64_t> CommandRun::inputBytes() {
    std::uint64_t bytes = 0;
    for (const std::string& name : request_.inputs) {
        if (name == kStandardStream) {
            const std::unique_ptr<platform::File> in = context_.openStandardInput();
            const std::optional<platform::FileState> state = in->state();
            // One input of unknown size makes the total unknown, and run() then shows no progress
            // bar.
            if (!state) return std::nullopt;
            bytes += state->size;
            continue;
        }
        if (platform::kindAt(name) != platform::StreamKind::Regular) return std::nullopt;
        bytes += static_cast<std::uint64_t>(QFileInfo(platform::fromFileName(name)).size());
    }
    return bytes;
}

int CommandRun::run() {
    // Both checks return 0 on success, so a nonzero code ends the run before a filter exists.
    if (const int code = checkFiles()) return code;
    if (const int code = checkInputs()) return code;
    // A run that is dropped (a line over the limit, a failure) is finished by the engine's reaper
    // after the filter is gone; it still uses the context's files until then.
    struct AwaitDroppedRun {
        // Locals are destroyed in reverse order: declared before `filter`, this waits after the
        // filter's destructor, also when an exception leaves run().
        ~AwaitDroppedRun() { dedup::waitForDroppedRuns(); }
    } awaitDroppedRun;
    dedup::LineFilter filter(*context_.encoding, dedup::kDefaultReadBlockBytes,
                             request_.threads.value_or(dedup::defaultFilterThreads()));
    setUp(filter);

    using Clock = ProgressBar::Clock;
    std::optional<ProgressBar> bar;
    if (context_.errorIsTerminal && !request_.quiet)
        if (const std::optional<std::uint64_t> bytes = inputBytes())
            bar.emplace(context_.language, bytes, context_.errorColumns, Clock::now());
    Status status;
    do {
        // step() gets a deadline one interval ahead, which gives the bar its turn to redraw.
        status = filter.step(Clock::now() + ProgressBar::kInterval);
        // `continue` in a do-while still evaluates the condition, so a run without a bar ends
        // normally.
        if (!bar) continue;
        const ProgressCounts counts{filter.linesRead(), filter.keptLines(), filter.bytesRead()};
        if (const auto line = bar->update(Clock::now(), counts)) context_.writeError(*line);
    } while (status == Status::More);
    // Erasing comes before outcome(), whose message would otherwise follow the progress text on
    // the same line.
    if (bar)
        if (const std::string erase = bar->erase(); !erase.empty()) context_.writeError(erase);
    const int code = outcome(filter, status);
    // Statistics appear after success only, and --quiet doesn't suppress them.
    if (code == kDone && request_.stats)
        context_.writeError(statsLine(filter.linesRead(), filter.keptLines(), filter.removedLines(),
                                      filter.emptyLines()));
    return code;
}

std::string CommandRun::nameOf(const FailedFile& file) const {
    switch (file.kind) {
        case FailedFile::Kind::Input:
            return shown(request_.inputs.at(file.index));
        case FailedFile::Kind::ExcludeList:
            return shown(request_.excludes.at(file.index));
        case FailedFile::Kind::RemovedLines:
            return shown(*request_.removed, false);
        case FailedFile::Kind::Output:
        case FailedFile::Kind::None:
            break;
    }
    // Without -o the name falls back to `-`, which shown() turns into the words for standard
    // output.
    return shown(request_.output.value_or(kStandardStream), false);
}

int CommandRun::outcome(dedup::LineFilter& filter, Status status) {
    switch (status) {
        case Status::Finished:
        // An input without a kept line is still a success: deliver() creates the requested files,
        // empty if need be.
        case Status::NoKeptLine:
        case Status::EmptyInput:
            return deliver(filter, status);
        case Status::MixedForms:
            return usageError(Message::MixedForms, nameOf(filter.failedFile()),
                              nameOf(filter.formFile()));
        case Status::LineTooLong:
            return failure(Message::LineTooLong, nameOf(filter.failedFile()));
        case Status::OutOfMemory:
            return failure(Message::OutOfMemory);
        // The result file lies beside -o, so its failure names that file; other spill failures
        // name the work folder, with an empty path shown as `.`.
        case Status::SpillFailed: {
            if (filter.failedFile().kind == FailedFile::Kind::Output)
                return failure(Message::CannotWrite, nameOf(filter.failedFile()));
            const std::string folder = workFolder();
            return failure(Message::CannotWriteWork, shown(folder.empty() ? "." : folder));
        }
        case Status::WriteFailed:
            return failure(Message::CannotWrite, nameOf(filter.failedFile()));
        case Status::OutputClosed:
            return kClosedPipe;
        case Status::ReadError: {
            const FailedFile file = filter.failedFile();
            return failure(file.opening ? Message::CannotOpen : Message::CannotRead, nameOf(file));
        }
        case Status::UnifyFailed:
        case Status::WorkingCopyMissing:
        case Status::WorkingCopyBlocked:
        // run() loops until the status is no longer More, so it doesn't arrive here.
        case Status::More:
            break;
    }
    return failure(Message::CannotRead, nameOf(filter.failedFile()));
}

}  // namespace cli
