#pragma once

#include "cli/Messages.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// What the bar shows: the counts of the lines so far and, where they are known, the bytes read
// of the input's size.
struct ProgressCounts {
    std::uint64_t linesRead = 0;
    std::uint64_t keptLines = 0;
    std::optional<std::uint64_t> bytesRead;
};

// The progress line on a terminal: percent, lines read, lines a second and the time left,
// rewritten in place at most 10 times a second, never wider than the terminal, and erased at the
// end. Without a byte count or a size the percent and the time left are left out.
class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(100);

    // `columns` 0: a terminal of 80 columns.
    ProgressBar(Language language, std::optional<std::uint64_t> inputBytes, unsigned columns,
                Clock::time_point started);

    // What brings the terminal's line up to date at `now`, or nothing while the last update is
    // less than kInterval old (the first comes kInterval after the start).
    std::optional<std::string> update(Clock::time_point now, const ProgressCounts& counts);
    // What erases the line; empty when nothing shows.
    std::string erase();

    // The line itself, as update() would show it at `now`.
    std::string line(Clock::time_point now, const ProgressCounts& counts) const;

private:
    Language language_;
    std::optional<std::uint64_t> inputBytes_;
    unsigned columns_;
    Clock::time_point started_;
    Clock::time_point last_;
    std::size_t shownWidth_ = 0;
};

// The line of --stats: "read=N kept=N removed=N empty=N" and its line end.
std::string statsLine(std::uint64_t read, std::uint64_t kept, std::uint64_t removed,
                      std::uint64_t empty);

// A count with a comma between each group of three digits: 1,234,567.
std::string groupedDigits(std::uint64_t n);
// A duration of whole seconds as m:ss, or h:mm:ss from an hour on.
std::string clockTime(std::uint64_t seconds);
// Columns that `utf8` takes on a terminal: one for ASCII, two for anything else (the bar's
// Japanese is all wide).
std::size_t columnsOf(std::string_view utf8);

}  // namespace cli
