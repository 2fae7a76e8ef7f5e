#pragma once

#include "platform/Files.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dedup::test {

// The system's file layer with a script run before every operation: there a test holds the
// operation (as a slow disk would), fails it by throwing platform::FileError (as a full disk
// would), or notes it. The script may run on any of the run's threads at once. A test can also
// make the files of one role tell what a file changed under a run would: an end before their
// size, a state that moved on.
//
// It outlives every run that uses it: its destructor waits for the dropped runs to be freed.
class ScriptedFiles : public platform::FileSystem {
public:
    using Script = std::function<void(platform::FileOp, platform::FileRole)>;
    explicit ScriptedFiles(Script script);
    ~ScriptedFiles() override;

    std::unique_ptr<platform::File> open(const std::string& path, platform::FileRole role) override;
    std::unique_ptr<platform::NamedFile> createNew(const std::string& path,
                                                   platform::FileRole role) override;
    std::unique_ptr<platform::File> createUnnamed(const std::string& folder,
                                                  platform::FileRole role) override;
    std::unique_ptr<platform::File> openIfRegular(const std::string& path,
                                                  platform::FileRole role) override;
    platform::PathKind kindOf(const std::string& path, platform::FileRole role) override;
    bool isRegularFile(const std::string& path, platform::FileRole role) override;
    bool removeName(const std::string& path, platform::FileRole role) override;
    std::size_t removeStaleFiles(const std::string& folder) override;

    void run(platform::FileOp op, platform::FileRole role) const { script_(op, role); }

    // From now on the files of `role` end at byte `at`: their reads give nothing from there on,
    // while their state still tells the system's size.
    void cutAt(platform::FileRole role, std::uint64_t at);
    // From now on the state of the files of `role` tells a size and a time of the last write
    // that differ from the system's by these amounts.
    void changeState(platform::FileRole role, std::int64_t sizeBy, std::int64_t lastWriteBy);

    // For the files it makes.
    std::uint64_t endOf(platform::FileRole role) const;
    std::optional<platform::FileState> stateOf(platform::FileRole role,
                                               std::optional<platform::FileState> state) const;

private:
    static std::size_t index(platform::FileRole role) { return static_cast<std::size_t>(role); }

    Script script_;
    std::array<std::atomic<std::uint64_t>, platform::kFileRoles> ends_;
    std::array<std::atomic<std::int64_t>, platform::kFileRoles> sizeBy_{};
    std::array<std::atomic<std::int64_t>, platform::kFileRoles> lastWriteBy_{};
};

// Whether the system removes the name of a file that is still open at once, as POSIX and Windows
// 10 on NTFS do. Elsewhere (wine, FAT drives) a removed name stays until the file's last handle
// closes: a run's unnamed work files have names while it runs, and a dropped run's names go once
// its files are closed.
bool namesOfOpenFilesGoAtOnce();

}  // namespace dedup::test
