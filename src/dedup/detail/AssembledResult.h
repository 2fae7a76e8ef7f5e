#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace dedup::detail {

// A result that is a complete file already, flushed to disk under its hidden name in the result
// folder, so saving it only gives it its name.
class AssembledResult {
public:
    AssembledResult(std::shared_ptr<platform::HiddenFile> file, std::uint64_t size,
                    std::uint64_t lines);
    // An unsaved result's name goes at once; the file is closed by the reaper, as closing a
    // large file gives its disk space back.
    ~AssembledResult();
    AssembledResult(const AssembledResult&) = delete;
    AssembledResult& operator=(const AssembledResult&) = delete;

    platform::HiddenFile& file() { return *file_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t lines() const { return lines_; }
    // All of the file's bytes, mapped into memory on first use (also after the file got its final
    // name). Throws std::bad_alloc when it cannot be mapped.
    std::string_view bytes() const;

private:
    std::shared_ptr<platform::HiddenFile> file_;
    std::uint64_t size_;
    std::uint64_t lines_;
    mutable std::unique_ptr<platform::Mapping> map_;
};

}  // namespace dedup::detail
