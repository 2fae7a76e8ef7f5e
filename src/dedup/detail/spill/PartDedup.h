#pragma once

#include "dedup/detail/DistinctLines.h"
#include "dedup/detail/WorkFiles.h"
#include "dedup/detail/spill/Levels.h"

#include <cstdint>
#include <stop_token>

namespace dedup::detail::spill {

// Deduplicates one part within a memory limit: its head records first, which are all kept, then
// the later ones, each of which gets a bit in the level's flags. Records are told apart by their
// bytes, or, when `keyed`, by the keys they hold. The exclude lists' records are never counted as
// kept.
class PartDedup {
public:
    enum class Outcome { Done, Overflow };

    PartDedup(Part& part, unsigned depth, std::uint64_t limit, BufferedWriter& flags,
              std::size_t bufferBytes, bool keyed);

    // Overflow: the part's distinct lines do not fit the limit; its bits are to be rewound.
    // Throws platform::FileError, std::bad_alloc, RunStopped.
    Outcome run(const std::stop_token& stop);
    std::uint64_t kept() const { return kept_; }
    std::uint64_t held() const { return lines_.size(); }

private:
    Part& part_;
    BufferedWriter& flags_;
    DistinctLines lines_;
    BufferedReader records_;
    const bool keyed_;
    std::uint64_t kept_ = 0;
};

}  // namespace dedup::detail::spill
