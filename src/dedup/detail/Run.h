#pragma once

#include "dedup/LineFilter.h"
#include "dedup/LineKey.h"
#include "dedup/TextForm.h"
#include "dedup/detail/Progress.h"
#include "platform/CharCounter.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {
class HiddenNames;
class TextDecoder;
}  // namespace platform

namespace dedup::detail {

class SaveDesk;

struct RunSettings {
    std::vector<LineFilter::Source> inputs;  // in order
    std::vector<LineFilter::Source> excludes;
    bool regularOnly = false;  // anything but a regular file fails as unreadable
    const platform::CharCounter* encoding = nullptr;
    std::size_t blockBytes = 0;
    unsigned threads = 1;
    std::uint64_t budget = ~std::uint64_t(0);
    std::string folder;  // the result folder, ending with '/'
    bool hasFolder = false;
    std::optional<std::string> workFolder;  // for the work files out of core, if not `folder`
    bool unifyLineBreaks = false;           // the working copy in `unifyFolder` first
    std::string unifyFolder;
    platform::FileSystem* files = nullptr;
    KeyOptions key;
    const platform::TextDecoder* decoder = nullptr;
    LineEnd lineEnd = LineEnd::CrLf;
    bool loneCr = false;
    std::function<std::unique_ptr<platform::File>()> output;  // a stream for the kept lines
    bool removedLines = false;
    std::string removedFolder;
    std::function<std::unique_ptr<platform::File>()> removedStream;
    std::function<std::string(std::uint32_t)> removedName;  // the save names them too
};

// One run of the filter, from its inputs to its result, as plain blocking code on the run's own
// thread, in order: the inputs opened and their forms read, the line-break working copy when
// asked, the reading, the single pass or the workers, past the budget the run out of core, and
// the result file written and flushed under its hidden name; once finished, the save of the
// result as `desk` asks for it. It tells the board every new state, and its outcome last, and
// stops at its fixed points once asked to.
void runFilter(const RunSettings& settings, ProgressBoard& board, SaveDesk& desk,
               const std::shared_ptr<platform::HiddenNames>& names, std::stop_token stop);

}  // namespace dedup::detail
