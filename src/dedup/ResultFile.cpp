#include "dedup/ResultFile.h"

#include "dedup/detail/AssembledResult.h"
#include "platform/Files.h"
#include "platform/HiddenNames.h"

namespace dedup {

std::string resultFileName(std::uint32_t n) {
    return "DataFile" + std::to_string(n) + ".txt";
}

std::optional<std::uint32_t> findFreeResultNumber(const std::string& folder,
                                                  const std::function<bool(std::uint32_t)>& onTry,
                                                  std::uint32_t first,
                                                  platform::FileSystem& files) {
    for (std::uint32_t n = first ? first : 1; n <= kMaxResultNumber; ++n) {
        if (onTry && !onTry(n)) return std::nullopt;
        if (!files.isRegularFile(folder + resultFileName(n), platform::FileRole::Result)) return n;
    }
    return std::nullopt;
}

namespace {

// The file of a result assembled on disk in `folder` that still has its hidden name, else null.
platform::HiddenFile* assembledIn(const std::string& folder, const ResultText& result) {
    detail::AssembledResult* assembled = result.assembled();
    // The folders are compared as plain text, so two spellings of one folder do not match; the
    // result's bytes are then written again, which costs time but gives the same file.
    if (!assembled || !assembled->file().named() || assembled->file().folder() != folder)
        return nullptr;
    return &assembled->file();
}

WriteStatus statusOf(platform::LinkResult r) {
    switch (r) {
        case platform::LinkResult::Linked:
            return WriteStatus::Written;
        case platform::LinkResult::Exists:
            return WriteStatus::Exists;
        case platform::LinkResult::Failed:
            break;
    }
    return WriteStatus::Failed;
}

// The pieces in a new file under a hidden name in `folder`, flushed to disk; null when they
// cannot be written (nothing is left then).
std::unique_ptr<platform::HiddenFile> writtenHidden(
    const std::string& folder, const std::vector<std::string_view>& pieces,
    platform::FileSystem& files, const std::shared_ptr<platform::HiddenNames>& names,
    platform::FileRole role = platform::FileRole::Result) {
    try {
        auto file = files.createHidden(folder, role, names ? names : platform::HiddenNames::make());
        std::uint64_t at = 0;
        for (std::string_view piece : pieces) {
            file->writeAt(piece.data(), piece.size(), at);
            at += piece.size();
        }
        file->flush();
        return file;
    } catch (const platform::FileError&) {
        return nullptr;
    }
}

// The file of `text` under a hidden name in `folder`: the one it was assembled in, or else the
// one with its bytes in `written`, made when it has none yet; null when it cannot be written.
platform::HiddenFile* hiddenFileOf(const std::string& folder, const ResultText& text,
                                   platform::FileRole role,
                                   std::unique_ptr<platform::HiddenFile>& written,
                                   platform::FileSystem& files,
                                   const std::shared_ptr<platform::HiddenNames>& names) {
    if (platform::HiddenFile* file = assembledIn(folder, text)) return file;
    if (!written || !written->named())
        written = writtenHidden(folder, text.fileBytes(), files, names, role);
    return written.get();
}

}  // namespace

WriteStatus writeNewFile(const std::string& target, const std::vector<std::string_view>& pieces,
                         platform::FileSystem& files) {
    const auto file = writtenHidden(platform::folderOf(target), pieces, files, nullptr);
    return file ? statusOf(file->linkTo(target)) : WriteStatus::Failed;
}

WriteStatus writeNewFile(const std::string& target, const ResultText& result,
                         platform::FileSystem& files) {
    if (platform::HiddenFile* file = assembledIn(platform::folderOf(target), result))
        return statusOf(file->linkTo(target));
    return writeNewFile(target, result.fileBytes(), files);
}

std::optional<std::uint32_t> writeResultFile(const std::string& folder, std::uint32_t n,
                                             const ResultText& result, platform::FileSystem& files,
                                             const std::shared_ptr<platform::HiddenNames>& names) {
    std::unique_ptr<platform::HiddenFile> written;
    platform::HiddenFile* file =
        hiddenFileOf(folder, result, platform::FileRole::Result, written, files, names);
    if (!file) return std::nullopt;
    std::optional<std::uint32_t> free = n;
    while (free) {
        switch (file->linkTo(folder + resultFileName(*free))) {
            case platform::LinkResult::Linked:
                return free;
            case platform::LinkResult::Failed:
                return std::nullopt;
            case platform::LinkResult::Exists:
                // A file that appeared since the search is passed over; a folder or anything else
                // that holds the name is a failure, as the search did not see it.
                if (!files.isRegularFile(folder + resultFileName(*free),
                                         platform::FileRole::Result))
                    return std::nullopt;
                if (*free == kMaxResultNumber) return std::nullopt;
                free = findFreeResultNumber(folder, {}, *free + 1, files);
                break;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> findFreeResultPair(const std::string& folder,
                                                const CompanionName& name, std::uint32_t first,
                                                platform::FileSystem& files) {
    for (std::uint32_t n = first ? first : 1; n <= kMaxResultNumber; ++n)
        if (!resultNumberTaken(folder, n, name, files)) return n;
    return std::nullopt;
}

bool resultNumberTaken(const std::string& folder, std::uint32_t n, const CompanionName& name,
                       platform::FileSystem& files) {
    return files.isRegularFile(folder + resultFileName(n), platform::FileRole::Result) ||
           (name && files.isRegularFile(folder + name(n), platform::FileRole::Removed));
}

std::optional<std::uint32_t> writeResultFiles(const std::string& folder, std::uint32_t n,
                                              const ResultText& result, const ResultText& companion,
                                              const CompanionName& name,
                                              platform::FileSystem& files,
                                              const std::shared_ptr<platform::HiddenNames>& names) {
    using platform::FileRole;
    using platform::LinkResult;
    const std::shared_ptr<platform::HiddenNames> set =
        names ? names : platform::HiddenNames::make();
    std::unique_ptr<platform::HiddenFile> resultCopy, companionCopy;
    platform::HiddenFile* resultFile =
        hiddenFileOf(folder, result, FileRole::Result, resultCopy, files, set);
    if (!resultFile) return std::nullopt;
    const auto next = [&](std::uint32_t k) -> std::optional<std::uint32_t> {
        if (k == kMaxResultNumber) return std::nullopt;
        return findFreeResultPair(folder, name, k + 1, files);
    };
    for (std::optional<std::uint32_t> m = n; m;) {
        const std::string first = folder + name(*m);
        const std::string second = folder + resultFileName(*m);
        // A result file that appeared since the search is passed over before anything is named.
        if (files.isRegularFile(second, FileRole::Result)) {
            m = next(*m);
            continue;
        }
        // Once the companion lost a name it had been given, its bytes go into a new file.
        platform::HiddenFile* companionFile =
            hiddenFileOf(folder, companion, FileRole::Removed, companionCopy, files, set);
        if (!companionFile) return std::nullopt;
        switch (companionFile->linkTo(first)) {
            case LinkResult::Linked:
                break;
            case LinkResult::Failed:
                return std::nullopt;
            case LinkResult::Exists:
                // As for the result alone: a folder or anything else in the way is a failure.
                if (!files.isRegularFile(first, FileRole::Removed)) return std::nullopt;
                m = next(*m);
                continue;
        }
        // Until the result has its name too, the companion's goes with the run's hidden names
        // (a run dropped, the process ending), so that it never stays alone.
        if (!set->reserve(first, FileRole::Removed, files)) {
            files.removeName(first, FileRole::Removed);
            return std::nullopt;
        }
        LinkResult linked = LinkResult::Failed;
        try {
            linked = resultFile->linkTo(second);
        } catch (const platform::FileError&) {
            // Neither stays, as below.
        }
        if (linked == LinkResult::Linked) {
            // A run dropped while its result was given the name leaves neither file.
            if (set->reserve(second, FileRole::Result, files)) {
                set->forget(std::vector<std::string>{first, second});
                return m;
            }
            files.removeName(second, FileRole::Result);
        }
        files.removeName(first, FileRole::Removed);
        set->forget(first);
        if (linked != LinkResult::Exists || !files.isRegularFile(second, FileRole::Result))
            return std::nullopt;
        m = next(*m);
    }
    return std::nullopt;
}

std::size_t removeLeftoverTemporaryFiles(const std::string& folder, platform::FileSystem& files) {
    return files.removeStaleFiles(folder);
}

}  // namespace dedup
