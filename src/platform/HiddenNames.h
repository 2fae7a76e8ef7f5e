#pragma once

#include "platform/Files.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// The hidden names of one run's files, kept so that they can be removed without the run: an
// abandoned run's names go while its thread may still be creating, writing or renaming them,
// and the end of the process removes every set's names first. The set's lock guards only this
// bookkeeping, never a file operation, so nobody who asks it ever waits for a disk. A name is in
// the set from before its file is made until after the file was given another name or its own
// name was removed; a set that was dropped takes no more names, gives no file another name, and
// a file that was being made for it loses its name as soon as it is made.
class HiddenNames {
public:
    static std::shared_ptr<HiddenNames> make();
    ~HiddenNames();
    HiddenNames(const HiddenNames&) = delete;
    HiddenNames& operator=(const HiddenNames&) = delete;

    // Drops the set. Bookkeeping only: returns at once, whatever the disk does.
    void drop();
    // Removes the names the set still holds, through the file layers that made them. After
    // drop(); this waits for the disk, so it belongs to whoever frees the run.
    void removeDropped();
    // drop() and removeDropped().
    void removeAll();

    // For the file layer. Takes `path` into the set before its file is made, `files` being the
    // layer that makes it; false, with nothing taken, once the set was dropped. A save takes the
    // final name of one of two files so too, until the other has its own.
    bool reserve(const std::string& path, FileRole role, FileSystem& files);
    // True once the set was dropped: a file made for it since loses its name at once, and no
    // file of it is given another name.
    bool dropped();
    // `path` is no longer the name of a file of the set: it was never made, or it was given
    // another name, or it was removed.
    void forget(const std::string& path);
    // The same for several paths at once: whoever removes the set's names sees all of them or
    // none.
    void forget(const std::vector<std::string>& paths);

private:
    struct Name {
        std::string path;
        FileRole role;
        FileSystem* files;
    };
    HiddenNames() = default;
    friend void removeEveryHiddenName();

    std::vector<Name> names_;  // under the registry's lock, as dropped_
    bool dropped_ = false;
};

// Removes the hidden names of every set and keeps any more from being made: the last thing the
// process does before it ends. It waits for nothing but the removals themselves; a file that
// another thread makes in that very instant is what a killed run leaves, and the next start's
// sweep removes it.
void removeEveryHiddenName();

}  // namespace platform
