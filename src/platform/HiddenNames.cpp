/*
 * Keeps, under one process-wide lock, the paths that each set still has to remove. Creating or
 * releasing a name runs the caller's callback while that lock is held, so a removal comes either
 * before or after a change, never halfway through it. A callback must not call back into a set,
 * since the mutex is not recursive.
 */
#include "platform/HiddenNames.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstdio>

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
    // Taken after the set is declared, so if push_back throws, the mutex is free again before the
    // set's destructor locks it.
    std::lock_guard lock(r.mutex);
    set->removed_ = r.ending;
    r.sets.push_back(set.get());
    return set;
}

HiddenNames::~HiddenNames() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sets.erase(std::remove(r.sets.begin(), r.sets.end(), this), r.sets.end());
}

void HiddenNames::removeLocked() {
    for (const std::string& path : paths_) systemFiles().removeName(path);
    paths_.clear();
    removed_ = true;
}

void HiddenNames::removeAll() {
    std::lock_guard lock(registry().mutex);
    removeLocked();
}

bool HiddenNames::create(const std::string& path, const std::function<bool()>& make) {
    std::lock_guard lock(registry().mutex);
    if (removed_ || !make()) return false;
    paths_.push_back(path);
    return true;
}

bool HiddenNames::release(const std::string& path, const std::function<bool()>& change) {
    std::lock_guard lock(registry().mutex);
    const auto it = std::find(paths_.begin(), paths_.end(), path);
    // A failed change leaves the path listed, so a later removal still covers it.
    if (it == paths_.end() || !change()) return false;
    paths_.erase(it);
    return true;
}

void removeEveryHiddenName() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.ending = true;
    for (HiddenNames* set : r.sets) set->removeLocked();
}

}  // namespace platform
