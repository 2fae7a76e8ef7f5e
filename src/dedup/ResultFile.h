#pragma once

#include "dedup/ResultText.h"
#include "platform/Files.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class HiddenNames;
}

namespace dedup {

// Every file operation here goes through `files`, the system's unless given.

// The highest number tried for a result file name.
inline constexpr std::uint32_t kMaxResultNumber = 200000000;

// "DataFile<n>.txt", n in plain decimal digits.
std::string resultFileName(std::uint32_t n);

// The smallest n from `first` up to kMaxResultNumber for which folder + resultFileName(n) is not
// an existing regular file (a folder of that name is not seen). `onTry(n)` runs before each test;
// when it returns false the search stops and nothing is returned. Nothing is returned either when
// every number is taken. `folder` ends with '/'.
std::optional<std::uint32_t> findFreeResultNumber(
    const std::string& folder, const std::function<bool(std::uint32_t)>& onTry = {},
    std::uint32_t first = 1, platform::FileSystem& files = platform::systemFiles());

enum class WriteStatus {
    Written,  // the complete file now stands at the target
    Exists,   // something already stood at the target; nothing was changed
    Failed,   // it could not be written; nothing was left behind
};

// Writes `pieces` to a new file at `target` without ever replacing anything and without ever
// leaving a partial file: the bytes go to a temporary file in the same folder, are flushed to
// disk, and the temporary file is then linked to the target name only if that name is free.
WriteStatus writeNewFile(const std::string& target, const std::vector<std::string_view>& pieces,
                         platform::FileSystem& files = platform::systemFiles());
// The same for a result. One that was assembled on disk in the target's folder is given the name
// without writing its bytes again.
WriteStatus writeNewFile(const std::string& target, const ResultText& result,
                         platform::FileSystem& files = platform::systemFiles());

// Writes the result file folder + resultFileName(n). When a regular file of that name appeared
// since the number was found, the next free number is used instead. Returns the number written,
// or nothing on failure (also when a folder or other non-regular file holds the name). A result
// assembled on disk in `folder` is given the name without writing its bytes again; one in memory
// is written under a hidden name in `names` (a set of its own unless given) first.
std::optional<std::uint32_t> writeResultFile(
    const std::string& folder, std::uint32_t n, const ResultText& result,
    platform::FileSystem& files = platform::systemFiles(),
    const std::shared_ptr<platform::HiddenNames>& names = nullptr);

// The name of the file that a save writes beside result file n (the removed lines'), in the
// form the file layer takes names in.
using CompanionName = std::function<std::string(std::uint32_t n)>;

// Whether folder + resultFileName(n), or (with `name`) folder + name(n), is an existing regular
// file.
bool resultNumberTaken(const std::string& folder, std::uint32_t n, const CompanionName& name,
                       platform::FileSystem& files);

// The smallest n from `first` up to kMaxResultNumber for which neither folder + resultFileName(n)
// nor folder + name(n) is an existing regular file; nothing when every number is taken.
std::optional<std::uint32_t> findFreeResultPair(
    const std::string& folder, const CompanionName& name, std::uint32_t first = 1,
    platform::FileSystem& files = platform::systemFiles());

// As writeResultFile(), with `companion` written beside the result as folder + name(n), both or
// neither: the companion gets its name first, then the result gets its own, and when that fails
// the companion's name is removed again. When a regular file took either name since n was found,
// both go to the next number for which both names are free. A companion assembled on disk in
// `folder` under its hidden name is given its name without writing its bytes again. Until the
// result has its name, the companion's is one of `names`, so that a run dropped or a process
// ending meanwhile removes it; a set dropped before the result's name is kept leaves neither.
std::optional<std::uint32_t> writeResultFiles(
    const std::string& folder, std::uint32_t n, const ResultText& result,
    const ResultText& companion, const CompanionName& name,
    platform::FileSystem& files = platform::systemFiles(),
    const std::shared_ptr<platform::HiddenNames>& names = nullptr);

// Removes the hidden temporary files that a killed run left in `folder` (".lapimervan-", 16 hex
// digits, ".tmp", as every hidden file of the engine is named): regular files of this user only,
// nothing else. Call it only while holding the single-copy lock, so that no running copy can own
// them. Returns how many were removed. `folder` ends with '/'.
std::size_t removeLeftoverTemporaryFiles(const std::string& folder,
                                         platform::FileSystem& files = platform::systemFiles());

}  // namespace dedup
