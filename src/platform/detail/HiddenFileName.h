#pragma once

#include <cstdint>
#include <string>

namespace platform::detail {

// A fresh name as the file layer gives hidden files (hiddenNamePrefix(), 16 hex digits,
// kHiddenSuffix), different for every call in this process and, through `processId`, from the
// names of other processes.
std::string hiddenFileName(std::uint64_t processId, unsigned attempt);

// This process's id (in the system's files).
std::uint64_t processId();

}  // namespace platform::detail
