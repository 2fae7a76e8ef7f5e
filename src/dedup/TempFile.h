#pragma once

#include "dedup/ResultFile.h"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace dedup::detail {

// The hidden name of a temporary file: kTemporaryPrefix, 16 lowercase hex digits,
// kTemporarySuffix.
inline constexpr std::string_view kTemporaryPrefix = ".lapimervan-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
bool isTemporaryFileName(std::string_view name);

// A file written under a fresh hidden name in the folder of its final name, then given that name
// in one step, so the final name never shows a partial file. Removed again on destruction unless
// it was given its final name.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates the file in the folder of `target` (the part up to its last '/'), open for writing,
    // or for reading and writing when `readable`.
    bool create(const std::string& target, bool readable = false);
    // The same in `folder` (ending with '/', or empty for the current folder).
    bool createIn(const std::string& folder, bool readable = false);
    // Writes every piece, flushes it to disk and closes the file.
    bool writeAll(const std::vector<std::string_view>& pieces);
    // The same piece by piece: append() writes one piece after the ones before it, finish()
    // flushes the file to disk and closes it. A failure discards the file.
    bool append(std::string_view piece);
    bool finish();
    // Gives the file the name `target` unless something already stands there.
    WriteStatus linkTo(const std::string& target);
    // Gives the file the name `target`, replacing what stands there.
    bool renameTo(const std::string& target);

    // For a file written piece by piece: its descriptor (-1 once closed).
    int fd() const { return fd_; }
    // Closes the file; false when that fails. Its name stays until it is linked or discarded.
    bool closeFile();
    // Removes the name at once while the file stays open, so nothing of it is left however the
    // process ends: for files that are read back but never kept.
    void removeName();
    // True while the file still has its temporary name.
    bool named() const { return !path_.empty(); }
    const std::string& folder() const { return folder_; }

private:
    void discard();

    std::string path_;
    std::string folder_;
    int fd_ = -1;
    off_t written_ = 0;
};

}  // namespace dedup::detail
