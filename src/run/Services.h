#pragma once

#include "run/Dialogs.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

// The program's seams, all of one pattern.
//
// Whatever a test must control instead of the world (message boxes and the file dialog, the end
// of the process, the program folder, how long a long loop works between two yields, a run's
// memory budget, and in the start-up the single-copy lock, the program folder's computation,
// the publisher's page address and time-outs, the step after the reveal) is a member of one plain
// struct per layer: run::Services here, app::StartUpServices for the start-up. Each is reached
// through one accessor, services() and startUpServices(). A default-constructed member stands for
// the program's own behaviour, except `dialogs`, which the program's main installs (the real
// windows live in the gui library, which this one must not know).
//
// A test changes members for its own duration through a ScopedOverride of the struct, which puts
// the previous set back when it goes out of scope; the test program (tests/app/support) installs
// its own dialogs and after-reveal step in its main. The program a user runs reads no switch.
namespace platform {
class FileSystem;
}

namespace run {

struct Services {
    Dialogs* dialogs = nullptr;                   // null: nothing is shown, questions get Cancel
    std::function<void(int)> endProcess;          // empty: the process ends at once
    QString appFolder;                            // AppFolder(), set by ComputeAppFolder()
    std::chrono::milliseconds yieldInterval{15};  // the read loop's work between two yields
    std::uint64_t memoryBudget = 0;  // bytes for a run's kept lines; 0: half the physical memory
    platform::FileSystem* files = nullptr;  // the files a run works with; null: the system's
};

Services& services();

// The dialogs in use (a silent stand-in when none are installed).
Dialogs& dialogs();

// Replaces a set of services for as long as it lives: the constructor keeps a copy of the set
// in force, then the test changes members through `operator->`; the destructor restores it.
template <typename Set>
class ScopedOverride {
public:
    explicit ScopedOverride(Set& set) : set_(set), saved_(set) {}
    ~ScopedOverride() { set_ = std::move(saved_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;
    Set* operator->() { return &set_; }
    Set& operator*() { return set_; }

private:
    Set& set_;
    Set saved_;
};

}  // namespace run
