#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <memory>
#include <optional>

// POSIX only: what the file layer and the standard streams do alike through a descriptor.
namespace platform::detail::descriptors {

// Size and last-write time of the regular file open as `fd`; nothing for anything else.
std::optional<FileState> regularState(int fd);

// The first `size` bytes of the file open as `fd`, mapped read-only (nothing mapped for 0);
// std::bad_alloc when it cannot be mapped.
std::unique_ptr<Mapping> mapReadOnly(int fd, std::uint64_t size);

}  // namespace platform::detail::descriptors
