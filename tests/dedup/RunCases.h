#pragma once

#include "dedup/LineFilter.h"
#include "dedup/LineKey.h"
#include "dedup/TextForm.h"
#include "platform/TextDecoder.h"

#include <cstdint>
#include <string>
#include <vector>

// Runs of the filter with its settings, on each of its paths, for the tests of the rule, the line
// ends, the inputs, the exclude lists and the removed lines.
namespace dedup::test {

enum class Path {
    SinglePass,
    Workers,     // every chunk two bytes, four threads
    OutOfCore,   // the single pass with a budget no kept line fits
    WorkersCut,  // the workers (chunks of 64 bytes), cut at a small budget, then out of core
};
inline constexpr Path kAllPaths[] = {Path::SinglePass, Path::Workers, Path::OutOfCore,
                                     Path::WorkersCut};
const char* nameOf(Path path);

struct RunSetup {
    std::vector<std::string> inputs;    // each file's bytes
    std::vector<std::string> excludes;  // each file's bytes
    KeyOptions key;
    const platform::TextDecoder* decoder = nullptr;  // UTF-8 unless given
    LineEnd lineEnd = LineEnd::CrLf;
    bool loneCr = false;
    bool removed = true;  // the removed lines into the folder
    Path path = Path::SinglePass;
    // Every input a stream of pieces of this many bytes, not a file (0: files).
    std::size_t streamPieces = 0;
    // The kept lines to a stream (`kept` what it took), not a result file.
    bool outputStream = false;
};

struct RunOutcome {
    LineFilter::Status status = LineFilter::Status::More;
    std::string kept;     // the result file's bytes (after Finished)
    std::string removed;  // the removed lines' file's bytes (after Finished or NoKeptLine)
    std::uint64_t linesRead = 0;
    std::uint64_t keptLines = 0;
    std::uint64_t emptyLines = 0;
    std::uint64_t removedLines = 0;
    std::uint64_t bytesRead = 0;
    LineFilter::FailedFile failed;
    LineFilter::FailedFile formFile;
    // The folder once the run and its results are gone: nothing.
    std::vector<std::string> left;
};

RunOutcome runSetup(const RunSetup& setup);

// The same run the plain way, line by line (every file of the setup in one form, the path aside):
// what the engine must give on every path. Only the outcome, the files and the counts.
RunOutcome modelOf(const RunSetup& setup);

}  // namespace dedup::test
