#pragma once

#include "dedup/TempFile.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace dedup::detail {

// The result of a run out of core: the result file's bytes, already complete and flushed to disk
// in a hidden temporary file in the result folder, so saving it only gives it its name.
class AssembledResult {
public:
    // `file` is closed, with its temporary name; `readFd` is open on the same file.
    AssembledResult(std::unique_ptr<TempFile> file, int readFd, std::uint64_t size,
                    std::uint64_t lines);
    ~AssembledResult();
    AssembledResult(const AssembledResult&) = delete;
    AssembledResult& operator=(const AssembledResult&) = delete;

    // The temporary file, to be linked to the result file's name.
    TempFile& file() { return *file_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t lines() const { return lines_; }
    // All of the file's bytes, mapped into memory on first use (also after the file got its final
    // name). Throws std::bad_alloc when it cannot be mapped.
    std::string_view bytes() const;

private:
    std::unique_ptr<TempFile> file_;
    int readFd_;
    std::uint64_t size_;
    std::uint64_t lines_;
    mutable void* map_ = nullptr;
};

}  // namespace dedup::detail
