#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class HiddenNames;
}

namespace cli {

using platform::folderOf;

// A file the command writes (-o or --removed): under a hidden name in the folder it goes to
// while it is written (one the command's own prefix marks, main.cpp), flushed to disk, and given
// its name only at the end (OutputFiles::nameAll). Until then nothing stands under its name, and
// whatever ends the process removes the hidden name (HiddenNames.h).
class OutputFile {
public:
    OutputFile(platform::FileSystem& files, std::string target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& target() const { return target_; }

    // Appends `bytes`, the hidden file made at the first write. Throws platform::FileError.
    void write(std::string_view bytes);
    // A hidden file already complete and flushed in the target's folder (a result the engine
    // assembled there) is named in place of one of its own. It must outlive this object.
    void adopt(platform::HiddenFile& file);
    // Everything written is on disk; a file that got no byte is made empty. Throws FileError.
    void flush();

    platform::HiddenFile* file() { return adopted_ ? adopted_ : own_.get(); }

private:
    void make();

    platform::FileSystem& files_;
    std::string target_;
    std::shared_ptr<platform::HiddenNames> names_;
    std::unique_ptr<platform::HiddenFile> own_;
    platform::HiddenFile* adopted_ = nullptr;
    std::uint64_t size_ = 0;
};

// How naming the files went.
struct Naming {
    enum class Outcome {
        Named,     // every file stands under its name
        Exists,    // without replacing: something stood under the name of files[failed]
        Failed,    // files[failed] could not be named
        Replaced,  // files[failed] could not be named, and files[stays] had replaced a file, which
                   // cannot be undone: it stays
    };
    Outcome outcome = Outcome::Named;
    std::size_t failed = 0;
    std::size_t stays = 0;
};

// Names the flushed files one after the other: without `replace` only where nothing stands
// (never replacing what appeared meanwhile), with it replacing atomically what stands there,
// keeping its permissions. When one cannot be named, those named before are removed again,
// except one that replaced a file; every hidden name that is left goes with its file.
Naming nameAll(platform::FileSystem& files, const std::vector<OutputFile*>& outputs, bool replace);

}  // namespace cli
