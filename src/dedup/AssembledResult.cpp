/*
 * Keeps a finished result file on disk and maps its bytes into memory only when they are first
 * asked for. The object owns the temporary file and the read descriptor, and hands both to a
 * background release when it is destroyed.
 */
#include "dedup/AssembledResult.h"

#include "dedup/Background.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace dedup::detail {

AssembledResult::AssembledResult(std::unique_ptr<TempFile> file, int readFd, std::uint64_t size,
                                 std::uint64_t lines)
    : file_(std::move(file)), readFd_(readFd), size_(size), lines_(lines) {}

AssembledResult::~AssembledResult() {
    if (map_) ::munmap(map_, size_);
    // An unsaved result's name goes at once; its disk space comes back in the background.
    if (file_ && file_->named()) file_->removeName();
    releaseInBackground(std::move(file_), Descriptor(readFd_));
}

std::string_view AssembledResult::bytes() const {
    // mmap rejects a length of zero, so an empty result is never mapped.
    if (size_ == 0) return {};
    if (!map_) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, readFd_, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        map_ = p;
    }
    return std::string_view(static_cast<const char*>(map_), size_);
}

}  // namespace dedup::detail
