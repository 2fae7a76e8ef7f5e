#pragma once

#include "dedup/LineKey.h"
#include "dedup/TextForm.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// How the written lines end (--eol), and which lines count as repeats besides lines equal byte
// for byte (--ignore-width, --ignore-case, --trim): the engine's own settings.
using dedup::KeyOptions;
using dedup::LineEnd;

#ifdef _WIN32
inline constexpr LineEnd kDefaultLineEnd = LineEnd::CrLf;
#else
inline constexpr LineEnd kDefaultLineEnd = LineEnd::Lf;
#endif

// A standard stream where a file name would stand: `-` among the inputs and the exclude lists
// is standard input; the output is standard output unless -o names a file.
inline constexpr const char* kStandardStream = "-";

// One command line, as the run takes it. File names are the platform's (FileNames.h).
struct Request {
    // In order; never empty: standard input when the command line names no input.
    std::vector<std::string> inputs;
    // -o: a file, or standard output when nothing is given (or `-o -`).
    std::optional<std::string> output;
    // --removed: a file, or standard output (`--removed -`, only while -o names a file).
    std::optional<std::string> removed;
    // --exclude, in order; each may be repeated, and one may be standard input.
    std::vector<std::string> excludes;
    LineEnd lineEnd = kDefaultLineEnd;
    KeyOptions key;
    bool unifyCrLf = false;  // --unify-crlf: a lone CR ends a line too
    // --threads; nothing: every core the process may run on.
    std::optional<unsigned> threads;
    // --memory-limit in bytes; nothing: half of the physical memory.
    std::optional<std::uint64_t> memoryLimit;
    // --work-folder; nothing: the folder of -o, else the system's temporary folder.
    std::optional<std::string> workFolder;
    bool force = false;  // replace an existing -o or --removed
    bool quiet = false;  // no progress bar
    bool stats = false;  // the counts on standard error at the end

    bool outputIsStandard() const { return !output; }
    bool removedIsStandard() const { return removed && *removed == kStandardStream; }
};

}  // namespace cli
