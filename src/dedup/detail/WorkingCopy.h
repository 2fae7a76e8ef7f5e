#pragma once

#include "dedup/detail/WorkFiles.h"
#include "platform/Files.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace platform {
class HiddenNames;
}

namespace dedup::detail {

enum class WorkingCopyOutcome {
    Written,
    Failed,   // the input could not be read or changed while it was, or the copy not written
    Blocked,  // a folder stands in the working copy's place; it is left as it is
};

// Rewrites the regular file `input` (read from its start; `opened` its state when it was opened)
// into folder + kWorkingCopyName as unifyLineBreaksText() does, block by block, so a file of any
// size needs a few blocks of memory. An input that ends before its size or whose state is not the
// same once it is read changed meanwhile: that fails, as a failed read does.
// The copy is written under a hidden name in `folder` (its name in `names`) through `writes`,
// flushed to disk, and renamed into place once the input is read whole, so the working copy may
// be the input, and a failure leaves the old copy or none, never a partial one. Whatever other
// than a folder stands in its place (a link, a pipe) is replaced without being opened. Throws
// RunStopped.
WorkingCopyOutcome writeWorkingCopy(platform::File& input,
                                    const std::optional<platform::FileState>& opened,
                                    const std::string& folder, platform::FileSystem& files,
                                    const std::shared_ptr<platform::HiddenNames>& names,
                                    WriteBehind& writes, const std::stop_token& stop,
                                    std::size_t blockBytes);

}  // namespace dedup::detail
