#pragma once

#include "dedup/LineFilter.h"
#include "platform/Files.h"

namespace dedup::test {

// The first file operation of each phase after the input, where a test holds the run as a slow
// disk would: the first write of a part, the first read of one back, the first write of the
// result after that, the result's flush.
struct PhaseHold {
    using Phase = LineFilter::Phase;
    using FileOp = platform::FileOp;
    using FileRole = platform::FileRole;

    Phase phase;
    bool readBack = false;  // a part has been read back

    // True for the operation to hold.
    bool at(FileOp op, FileRole role) {
        if (op == FileOp::Read && role == FileRole::Part) {
            const bool first = !readBack;
            readBack = true;
            return phase == Phase::Deduplicating && first;
        }
        switch (phase) {
            case Phase::Spilling:
                return op == FileOp::Write && role == FileRole::Part;
            case Phase::Assembling:
                return readBack && op == FileOp::Write && role == FileRole::Result;
            case Phase::Flushing:
                return op == FileOp::Flush && role == FileRole::Result;
            default:
                return false;
        }
    }
};

}  // namespace dedup::test
