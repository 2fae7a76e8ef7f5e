// Runs the engine the way the program does, without a window: optionally the line-break
// unification (its working copy in a temporary folder), then the filter, then the result file's
// write. Prints "read=<lines read> kept=<kept lines> seconds=<time>", then a second line with the
// filter's share and the threads it used: "filter=<time> threads=<n>".
//
// --threads N filters on N worker threads (1: the single pass); the default is what the program
// uses, every core the process may run on (the single pass where there is only one).
//
// The run's memory budget is half of the machine's physical memory, or --memory-limit MIB; past
// it the run goes on out of core, in hidden temporary files in OUTPUT's folder.
//
// Exit codes: 0 written; 2 usage; 3 a line over the character limit; 4 no non-empty line;
// 5 a 0-byte input; 1 any other failure. Nothing is written on a non-zero exit.

#include "dedup/LineBreaks.h"
#include "dedup/LineFilter.h"
#include "dedup/MemoryBudget.h"
#include "dedup/ResultFile.h"
#include "platform/Arguments.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/TextEncoding.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum Exit { kWritten = 0, kFailed = 1, kUsage = 2, kTooLong = 3, kNoLine = 4, kEmptyInput = 5 };

int fail(const std::string& why) {
    std::fprintf(stderr, "lapimervan-bench: %s\n", why.c_str());
    return kFailed;
}

// A temporary folder that is removed with its working copy.
class WorkFolder {
public:
    bool create() {
        folder_.emplace(QDir::tempPath() + QStringLiteral("/lapimervan-bench-XXXXXX"));
        if (!folder_->isValid()) return false;
        path_ = platform::fileName(folder_->path()) + "/";
        return true;
    }
    const std::string& path() const { return path_; }

private:
    std::optional<QTemporaryDir> folder_;
    std::string path_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: lapimervan-bench [--unify-crlf] [--threads N] [--memory-limit MIB] INPUT "
                 "OUTPUT\n");
    return kUsage;
}

// A thread count of 1 to 4096 in plain decimal digits.
bool parseThreads(std::string_view text, unsigned& threads) {
    if (text.empty() || text.size() > 4) return false;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > 4096) return false;
    threads = n;
    return true;
}

int run(int argc, char** argv) {
    bool unify = false;
    unsigned threads = dedup::defaultFilterThreads();
    std::uint64_t budget = dedup::defaultMemoryBudget();
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
        const std::string option = argv[arg];
        if (option == "--unify-crlf") {
            unify = true;
        } else if (option == "--threads" && arg + 1 < argc) {
            if (!parseThreads(argv[++arg], threads)) return usage();
        } else if (option == "--memory-limit" && arg + 1 < argc) {
            char* end = nullptr;
            const unsigned long long mib = std::strtoull(argv[++arg], &end, 10);
            if (!*argv[arg] || *end || mib == 0 || mib > (std::uint64_t(1) << 40)) return usage();
            budget = mib << 20;
        } else {
            return usage();
        }
    }
    if (argc - arg != 2) return usage();
    const std::string input = argv[arg];
    const std::string output = argv[arg + 1];

    std::setlocale(LC_ALL, "");
    const platform::TextEncoding& encoding = platform::TextEncoding::system();
    const auto started = std::chrono::steady_clock::now();

    const QFileInfo existing(platform::fromFileName(output));
    if (existing.exists() || existing.isSymLink())
        return fail("the output already exists: " + output);

    WorkFolder work;
    // The run is freed before its folder goes: Windows keeps a folder while a file in it is open.
    struct AwaitTheRun {
        ~AwaitTheRun() { dedup::waitForDroppedRuns(); }
    } awaitTheRun;
    const std::string& source = input;
    dedup::LineFilter filter(encoding, dedup::kDefaultReadBlockBytes, threads);
    filter.requireRegularFile();
    filter.setMemoryBudget(budget, platform::folderOf(output));
    if (unify) {
        if (!work.create()) return fail("cannot create a temporary folder");
        filter.setUnifyLineBreaks(work.path());
    }
    filter.open(source);
    const auto filterStarted = std::chrono::steady_clock::now();
    // In steps of 20 ms, as the window drives it, so the time of each phase is seen.
    using Phase = dedup::LineFilter::Phase;
    double phaseSeconds[6] = {};
    dedup::LineFilter::Status status;
    auto phaseStarted = std::chrono::steady_clock::now();
    Phase phase = filter.phase();
    double longestOverrun = 0;  // how far a step went past its deadline
    Phase longestIn = phase;
    do {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        const Phase before = filter.phase();
        status = filter.step(deadline);
        const double overrun =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - deadline).count();
        if (overrun > longestOverrun) {
            longestOverrun = overrun;
            longestIn = before;
        }
        if (filter.phase() != phase || status != dedup::LineFilter::Status::More) {
            const auto now = std::chrono::steady_clock::now();
            phaseSeconds[static_cast<int>(phase)] +=
                std::chrono::duration<double>(now - phaseStarted).count();
            phaseStarted = now;
            phase = filter.phase();
        }
    } while (status == dedup::LineFilter::Status::More);
    // The filter's share, without the working copy's.
    const double filterSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - filterStarted).count() -
        phaseSeconds[static_cast<int>(Phase::Unifying)];
    if (filter.phase() != Phase::InMemory)
        std::fprintf(stderr,
                     "lapimervan-bench: out of core: in memory %.3f s, spilling %.3f s, "
                     "deduplicating %.3f s, assembling %.3f s, flushing %.3f s; longest step "
                     "past its deadline %.1f ms (in phase %d)\n",
                     phaseSeconds[0], phaseSeconds[1], phaseSeconds[2], phaseSeconds[3],
                     phaseSeconds[4], 1000 * longestOverrun, static_cast<int>(longestIn));
    switch (status) {
        case dedup::LineFilter::Status::Finished:
            break;
        case dedup::LineFilter::Status::LineTooLong:
            std::fprintf(stderr, "lapimervan-bench: a line is longer than %zu characters\n",
                         dedup::kMaxLineChars);
            return kTooLong;
        case dedup::LineFilter::Status::NoKeptLine:
            std::fprintf(stderr, "lapimervan-bench: the input holds no non-empty line\n");
            return kNoLine;
        case dedup::LineFilter::Status::EmptyInput:
            std::fprintf(stderr, "lapimervan-bench: the input is empty\n");
            return kEmptyInput;
        case dedup::LineFilter::Status::OutOfMemory:
            return fail("out of memory");
        case dedup::LineFilter::Status::SpillFailed:
            return fail("cannot write the temporary files in the folder of " + output);
        case dedup::LineFilter::Status::UnifyFailed:
        case dedup::LineFilter::Status::WorkingCopyMissing:
        case dedup::LineFilter::Status::WorkingCopyBlocked:
            return fail("the line breaks could not be unified");
        case dedup::LineFilter::Status::ReadError:
        case dedup::LineFilter::Status::MixedForms:
        case dedup::LineFilter::Status::WriteFailed:
        case dedup::LineFilter::Status::OutputClosed:
        case dedup::LineFilter::Status::More:
            return fail("cannot read " + source + " (no regular file, or it changed meanwhile)");
    }

    const dedup::ResultText result = filter.takeResult();
    switch (dedup::writeNewFile(output, result)) {
        case dedup::WriteStatus::Written:
            break;
        case dedup::WriteStatus::Exists:
            return fail("the output already exists: " + output);
        case dedup::WriteStatus::Failed:
            return fail("cannot write " + output);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    std::printf("read=%llu kept=%llu seconds=%.3f\nfilter=%.3f threads=%u\n",
                static_cast<unsigned long long>(filter.linesRead()),
                static_cast<unsigned long long>(filter.keptLines()), seconds.count(), filterSeconds,
                threads);
    return kWritten;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // On Windows the arguments in UTF-8, the platform's file names there.
        std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& a : arguments) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        return run(static_cast<int>(arguments.size()), pointers.data());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
