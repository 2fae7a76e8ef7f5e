/*
 * Carries one filter run from its settings to its outcome. The setters only fill in settings; the
 * first step() starts a thread that filters by them. From then on caller and thread meet at a
 * board, which holds progress and result, and a desk, where the caller asks for saves and awaits
 * the answers. The counts come from the state the last step() showed. Dropping a started filter
 * hands the run to a reaper instead of joining its thread.
 */
#include "dedup/LineFilter.h"

#include "dedup/detail/Progress.h"
#include "dedup/detail/Reaper.h"
#include "dedup/detail/Run.h"
#include "dedup/detail/SaveDesk.h"
#include "dedup/detail/parallel/ChunkWork.h"
#include "platform/Files.h"
#include "platform/HiddenNames.h"
#include "platform/Memory.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace dedup {

// What the run's thread works with lives here, so that an abandoned run can be handed to the
// reaper whole. The reaper first removes the names of a dropped run, then waits for its thread.
struct LineFilter::Impl : detail::Releasable {
    // Filled by the setters without a lock and passed to the run's thread by start(), so the
    // setters have to be called before the first step().
    detail::RunSettings settings;
    std::shared_ptr<platform::HiddenNames> names = platform::HiddenNames::make();
    detail::ProgressBoard board;
    detail::SaveDesk desk;
    bool started = false;
    bool resultTaken = false;
    std::jthread thread;

    ~Impl() override {
        if (names->dropped()) names->removeDropped();
        // The thread reaches the members through `this`, so it has to end before they are
        // destroyed. It is not joinable when it could not be started or was joined earlier.
        thread.request_stop();
        if (thread.joinable()) thread.join();
    }

    void start() {
        started = true;
        // Settled here and not in the setter, because setMemoryBudget() may be called after
        // setRemovedLinesName().
        if (settings.removedName) {
            settings.removedLines = true;
            settings.removedFolder = settings.folder;
        }
        // Creating a thread throws when the system cannot provide one. That is posted as the run's
        // outcome, so step() reports OutOfMemory, and as `started` is already set, no later step()
        // tries again.
        try {
            thread = std::jthread([this](std::stop_token stop) {
                detail::runFilter(settings, board, desk, names, std::move(stop));
            });
        } catch (const std::system_error&) {
            detail::Progress progress;
            progress.status = Status::OutOfMemory;
            board.finish(progress);
        }
    }
};

LineFilter::LineFilter(const platform::CharCounter& encoding, std::size_t readBlockBytes,
                       unsigned threads)
    : impl_(std::make_unique<Impl>()) {
    detail::RunSettings& s = impl_->settings;
    s.encoding = &encoding;
    s.blockBytes = readBlockBytes ? readBlockBytes : kDefaultReadBlockBytes;
    s.threads = std::clamp(threads, 1u, detail::parallel::kMaxShards);
    s.files = &platform::systemFiles();
}

LineFilter::~LineFilter() {
    // Without a thread there is nothing to wait for, so the settings are simply freed here.
    if (!impl_->started) return;
    // An abandoned run takes no more names and gives none to its files; those it has go with
    // the reaper, which then stops and joins its thread (a slow disk may hold it), and frees
    // everything else of the run. Nothing here waits for a file.
    if (!impl_->resultTaken) impl_->names->drop();
    impl_->thread.request_stop();
    detail::Reaper::instance().adopt(std::unique_ptr<detail::Releasable>(std::move(impl_)));
}

void LineFilter::setMemoryBudget(std::uint64_t budgetBytes, std::string folder) {
    impl_->settings.budget = budgetBytes;
    impl_->settings.folder = std::move(folder);
    // An empty folder means the current one, so a separate flag tells that a folder was set.
    impl_->settings.hasFolder = true;
}

void LineFilter::setWorkFolder(std::string folder) {
    impl_->settings.workFolder = std::move(folder);
}

void LineFilter::setUnifyLineBreaks(std::string folder) {
    impl_->settings.unifyLineBreaks = true;
    impl_->settings.unifyFolder = std::move(folder);
}

void LineFilter::setFiles(platform::FileSystem& files) {
    impl_->settings.files = &files;
}

void LineFilter::requireRegularFile() {
    impl_->settings.regularOnly = true;
}

void LineFilter::setKeyOptions(const KeyOptions& options, const platform::TextDecoder& system) {
    impl_->settings.key = options;
    impl_->settings.decoder = &system;
}

void LineFilter::setLineEnd(LineEnd end) {
    impl_->settings.lineEnd = end;
}

void LineFilter::setLoneCrBreaks() {
    impl_->settings.loneCr = true;
}

void LineFilter::setOutput(std::function<std::unique_ptr<platform::File>()> open) {
    impl_->settings.output = std::move(open);
}

void LineFilter::setRemovedLines(std::string folder) {
    impl_->settings.removedLines = true;
    impl_->settings.removedFolder = std::move(folder);
}

void LineFilter::setRemovedLines(std::function<std::unique_ptr<platform::File>()> open) {
    impl_->settings.removedLines = true;
    impl_->settings.removedStream = std::move(open);
}

void LineFilter::setRemovedLinesName(std::function<std::string(std::uint32_t n)> name) {
    impl_->settings.removedName = std::move(name);
}

void LineFilter::open(const std::string& path) {
    // Replaces the whole list, including inputs added before, while addInput() appends.
    impl_->settings.inputs = {Source{path, {}}};
}

void LineFilter::addInput(Source input) {
    impl_->settings.inputs.push_back(std::move(input));
}

void LineFilter::addExcludeList(Source list) {
    impl_->settings.excludes.push_back(std::move(list));
}

LineFilter::Status LineFilter::step(std::chrono::steady_clock::time_point deadline) {
    if (!impl_->started) impl_->start();
    const Status status = impl_->board.show(deadline).status;
    // A run out of memory has given back all of it before it said so; its thread's stack goes
    // too, so that a new run finds the room.
    if (status == Status::OutOfMemory && impl_->thread.joinable()) impl_->thread.join();
    return status;
}

LineFilter::Status LineFilter::run() {
    Status s;
    do {
        s = step(std::chrono::steady_clock::time_point::max());
    } while (s == Status::More);
    return s;
}

void LineFilter::close() {
    // After the start the list belongs to the run, so the call then does nothing.
    if (!impl_->started) impl_->settings.inputs.clear();
}

std::uint64_t LineFilter::linesRead() const {
    return impl_->board.shown().linesRead;
}

std::uint64_t LineFilter::countedLines() const {
    return impl_->board.shown().countedLines;
}

std::uint64_t LineFilter::keptLines() const {
    return impl_->board.shown().keptLines;
}

std::uint64_t LineFilter::emptyLines() const {
    return impl_->board.shown().emptyLines;
}

std::uint64_t LineFilter::removedLines() const {
    const detail::Progress& p = impl_->board.shown();
    const std::uint64_t notEmpty = p.linesRead - p.emptyLines;
    // With 10 lines read, 2 of them empty and 5 kept, 3 were removed. The comparison keeps the
    // unsigned subtraction from wrapping round.
    return notEmpty > p.keptLines ? notEmpty - p.keptLines : 0;
}

std::uint64_t LineFilter::bytesRead() const {
    return impl_->board.shown().bytesRead;
}

LineFilter::Phase LineFilter::phase() const {
    return impl_->board.shown().phase;
}

LineFilter::FailedFile LineFilter::failedFile() const {
    return impl_->board.shown().file;
}

LineFilter::FailedFile LineFilter::formFile() const {
    return impl_->board.shown().formFile;
}

const ResultText& LineFilter::result() const {
    static const ResultText none;
    if (impl_->board.shown().status != Status::Finished || impl_->resultTaken) return none;
    return impl_->board.result();
}

ResultText LineFilter::takeResult() {
    if (impl_->board.shown().status != Status::Finished || impl_->desk.asked()) return ResultText();
    // The run's thread, which waits for a save, goes first.
    impl_->desk.ask(detail::SaveDesk::Request::Leave, 0);
    // Only after the join is it certain that the thread no longer uses the result taken below.
    if (impl_->thread.joinable()) impl_->thread.join();
    // From here on result() gives an empty text, and ~LineFilter() leaves the run's hidden names
    // alone, as the result now belongs to the caller.
    impl_->resultTaken = true;
    return impl_->board.takeResult();
}

ResultText LineFilter::takeRemovedLines() {
    const Status status = impl_->board.shown().status;
    // NoKeptLine counts too: when exclude lists hold every input line, nothing is kept, yet there
    // are removed lines to hand over.
    if (status != Status::Finished && status != Status::NoKeptLine) return ResultText();
    return impl_->board.takeRemoved();
}

void LineFilter::tryResultNumber(std::uint32_t n) {
    impl_->desk.ask(detail::SaveDesk::Request::Try, n);
}

void LineFilter::writeResult(std::uint32_t n) {
    impl_->desk.ask(detail::SaveDesk::Request::Write, n);
}

LineFilter::SaveAnswer LineFilter::awaitSave(std::chrono::steady_clock::time_point deadline) {
    // Without a finished run there is no result to save, so the answer comes at once instead of
    // after the deadline.
    if (impl_->board.shown().status != Status::Finished) return SaveAnswer::Failed;
    return impl_->desk.await(deadline);
}

std::uint32_t LineFilter::savedNumber() const {
    return impl_->desk.number();
}

void waitForDroppedRuns() {
    detail::Reaper::instance().waitUntilIdle();
}

unsigned defaultFilterThreads() {
    return std::min(platform::usableCores(), detail::parallel::kMaxShards);
}

int progressBarPosition(std::uint64_t countedLines) {
    // 99 lines give 0, 100 give 1 and 10,000 give 100; at 10,100 the quotient is 101 and the
    // position returns to 0.
    return static_cast<int>((countedLines / 100) % 101);
}

}  // namespace dedup
