#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The hidden names of one run's files, which any thread can remove at once: an abandoned run's
// names go the moment it is abandoned, while its thread may still be creating, writing or
// renaming them, and the end of the process removes every set's names first. A name is created,
// linked, renamed or removed under the registry's lock, so it is never left behind by a race.
class HiddenNames {
public:
    static std::shared_ptr<HiddenNames> make();
    ~HiddenNames();
    HiddenNames(const HiddenNames&) = delete;
    HiddenNames& operator=(const HiddenNames&) = delete;

    // Removes every name of the set now; a name created later is never made.
    void removeAll();

    // For the file layer. `make` creates the file at `path`; the name is kept when it does.
    // False, with nothing made, once the set's names were removed.
    bool create(const std::string& path, const std::function<bool()>& make);
    // `change` links, renames or removes the file at `path` and returns whether it did; the name
    // is forgotten when it did. False, with nothing done, when the name was removed already.
    bool release(const std::string& path, const std::function<bool()>& change);

private:
    HiddenNames() = default;
    friend void removeEveryHiddenName();
    void removeLocked();

    std::vector<std::string> paths_;
    bool removed_ = false;
};

// Removes the hidden names of every set and keeps any more from being made: the last thing the
// process does before it ends.
void removeEveryHiddenName();

}  // namespace platform
