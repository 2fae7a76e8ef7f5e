/*
 * Holds a finished file until it is saved or dropped: bytes() maps it on first call and keeps the
 * mapping, and the destructor passes mapping and file to the reaper together.
 */
#include "dedup/detail/AssembledResult.h"

#include "dedup/detail/Reaper.h"

#include <utility>

namespace dedup::detail {

AssembledResult::AssembledResult(std::shared_ptr<platform::HiddenFile> file, std::uint64_t size,
                                 std::uint64_t lines)
    : file_(std::move(file)), size_(size), lines_(lines) {}

AssembledResult::~AssembledResult() {
    if (file_ && file_->named()) file_->removeName();
    Reaper::instance().adopt(std::move(map_), std::move(file_));
}

std::string_view AssembledResult::bytes() const {
    if (!map_) map_ = file_->map(size_);
    return map_->bytes();
}

}  // namespace dedup::detail
