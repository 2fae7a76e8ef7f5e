#include "platform/HiddenNames.h"

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<HiddenNames*> sets;
    bool ending = false;
};

// Never destroyed: a run's thread may still use it while the process ends.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

std::shared_ptr<HiddenNames> HiddenNames::make() {
    std::shared_ptr<HiddenNames> set(new HiddenNames);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    set->dropped_ = r.ending;
    r.sets.push_back(set.get());
    return set;
}

HiddenNames::~HiddenNames() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sets.erase(std::remove(r.sets.begin(), r.sets.end(), this), r.sets.end());
}

void HiddenNames::drop() {
    std::lock_guard lock(registry().mutex);
    dropped_ = true;
}

void HiddenNames::removeDropped() {
    std::vector<Name> names;
    {
        std::lock_guard lock(registry().mutex);
        names = names_;
    }
    for (const Name& name : names) {
        // A file made or renamed meanwhile took care of its name itself.
        if (!name.files->removeName(name.path, name.role)) continue;
        forget(name.path);
    }
}

void HiddenNames::removeAll() {
    drop();
    removeDropped();
}

bool HiddenNames::reserve(const std::string& path, FileRole role, FileSystem& files) {
    std::lock_guard lock(registry().mutex);
    if (dropped_) return false;
    names_.push_back({path, role, &files});
    return true;
}

bool HiddenNames::dropped() {
    std::lock_guard lock(registry().mutex);
    return dropped_;
}

void HiddenNames::forget(const std::string& path) {
    std::lock_guard lock(registry().mutex);
    const auto it = std::find_if(names_.begin(), names_.end(),
                                 [&](const Name& name) { return name.path == path; });
    if (it != names_.end()) names_.erase(it);
}

void HiddenNames::forget(const std::vector<std::string>& paths) {
    std::lock_guard lock(registry().mutex);
    for (const std::string& path : paths) {
        const auto it = std::find_if(names_.begin(), names_.end(),
                                     [&](const Name& name) { return name.path == path; });
        if (it != names_.end()) names_.erase(it);
    }
}

void removeEveryHiddenName() {
    std::vector<HiddenNames::Name> names;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.ending = true;
        for (HiddenNames* set : r.sets) {
            set->dropped_ = true;
            names.insert(names.end(), set->names_.begin(), set->names_.end());
        }
    }
    for (const HiddenNames::Name& name : names) name.files->removeName(name.path, name.role);
}

}  // namespace platform
