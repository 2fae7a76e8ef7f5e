#include "dedup/ResultFile.h"

#include "dedup/AssembledResult.h"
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

namespace {

// The temporary file of a result assembled on disk in `folder` that still has its temporary name,
// else null.
detail::TempFile* assembledIn(const std::string& folder, const ResultText& result) {
    detail::AssembledResult* assembled = result.assembled();
    if (!assembled || !assembled->file().named() || assembled->file().folder() != folder)
        return nullptr;
    return &assembled->file();
}

std::string folderOf(const std::string& target) {
    const auto slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

}  // namespace

WriteStatus writeNewFile(const std::string& target, const std::vector<std::string_view>& pieces) {
    detail::TempFile file;
    if (!file.create(target) || !file.writeAll(pieces)) return WriteStatus::Failed;
    return file.linkTo(target);
}

WriteStatus writeNewFile(const std::string& target, const ResultText& result) {
    if (detail::TempFile* file = assembledIn(folderOf(target), result)) return file->linkTo(target);
    return writeNewFile(target, result.fileBytes());
}

std::optional<std::uint32_t> writeResultFile(const std::string& folder, std::uint32_t n,
                                             const ResultText& result) {
    detail::TempFile written;
    detail::TempFile* file = assembledIn(folder, result);
    if (!file) {
        if (!written.create(folder + resultFileName(n)) || !written.writeAll(result.fileBytes()))
            return std::nullopt;
        file = &written;
    }
    std::optional<std::uint32_t> free = n;
    while (free) {
        switch (file->linkTo(folder + resultFileName(*free))) {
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
