#include "dedup/ResultFile.h"

#include "dedup/TempFile.h"
#include "platform/FileTests.h"

#include <sys/stat.h>

namespace dedup {

std::string resultFileName(std::uint32_t n) {
    return "DataFile" + std::to_string(n) + ".txt";
}

std::optional<std::uint32_t> findFreeResultNumber(const std::string& folder,
                                                  const std::function<bool(std::uint32_t)>& onTry,
                                                  std::uint32_t first) {
    for (std::uint32_t n = first ? first : 1; n <= kMaxResultNumber; ++n) {
        if (onTry && !onTry(n)) return std::nullopt;
        if (!platform::isRegularFile(folder + resultFileName(n))) return n;
    }
    return std::nullopt;
}

WriteStatus writeNewFile(const std::string& target, const std::vector<std::string_view>& pieces) {
    detail::TempFile file;
    if (!file.create(target) || !file.writeAll(pieces)) return WriteStatus::Failed;
    return file.linkTo(target);
}

std::optional<std::uint32_t> writeResultFile(const std::string& folder, std::uint32_t n,
                                             const ResultText& result) {
    detail::TempFile file;
    if (!file.create(folder + resultFileName(n)) || !file.writeAll(result.fileBytes()))
        return std::nullopt;
    std::optional<std::uint32_t> free = n;
    while (free) {
        switch (file.linkTo(folder + resultFileName(*free))) {
            case WriteStatus::Written:
                return free;
            case WriteStatus::Failed:
                return std::nullopt;
            case WriteStatus::Exists:
                // A file that appeared since the search is passed over; a folder or anything else
                // that holds the name is a failure, as the search did not see it.
                if (!platform::isRegularFile(folder + resultFileName(*free))) return std::nullopt;
                if (*free == kMaxResultNumber) return std::nullopt;
                free = findFreeResultNumber(folder, {}, *free + 1);
                break;
        }
    }
    return std::nullopt;
}

}  // namespace dedup
