#pragma once

#include "platform/Files.h"

#include <functional>
#include <memory>
#include <string>

namespace dedup::test {

// The system's file layer with a script run before every operation: there a test holds the
// operation (as a slow disk would), fails it by throwing platform::FileError (as a full disk
// would), or notes it. The script may run on any of the run's threads at once.
class ScriptedFiles : public platform::FileSystem {
public:
    using Script = std::function<void(platform::FileOp, platform::FileRole)>;
    explicit ScriptedFiles(Script script) : script_(std::move(script)) {}

    std::unique_ptr<platform::File> open(const std::string& path, platform::FileRole role) override;
    std::unique_ptr<platform::HiddenFile> createHidden(
        const std::string& folder, platform::FileRole role,
        const std::shared_ptr<platform::HiddenNames>& names) override;
    std::unique_ptr<platform::File> createUnnamed(const std::string& folder,
                                                  platform::FileRole role) override;
    std::unique_ptr<platform::File> openIfRegular(const std::string& path,
                                                  platform::FileRole role) override;
    platform::PathKind kindOf(const std::string& path) override;
    bool removeName(const std::string& path) override;

    void run(platform::FileOp op, platform::FileRole role) const { script_(op, role); }

private:
    Script script_;
};

// Whether the system removes the name of a file that is still open at once, as POSIX and Windows
// 10 on NTFS do. Elsewhere (wine, FAT drives) a removed name stays until the file's last handle
// closes: a run's unnamed work files have names while it runs, and a dropped run's names go once
// the reaper has closed its files.
bool namesOfOpenFilesGoAtOnce();

}  // namespace dedup::test
