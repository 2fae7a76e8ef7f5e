#pragma once

#include <QString>

#include <cstdint>

namespace platform {

// The mark that a copy of the program works in a folder: a kernel lock on the hidden file
// kLockFileName there (flock; LockFileEx on Windows). Only a living process holds it, whatever its
// runtime folder, session or PID namespace; the system lets go of it however the process ends, so
// a copy that crashed or was killed leaves no lock behind. The file itself stays in the folder.
class SingleCopy {
public:
    static constexpr char kLockFileName[] = ".lapimervan.lock";

    enum class State {
        Held,               // this object holds the lock
        HeldByAnotherCopy,  // a living copy holds it
        Unavailable,        // the lock could not be made (no such folder, nothing may be written)
    };

    // The lock of `folder` (with or without its final '/'), not taken yet.
    explicit SingleCopy(const QString& folder);
    ~SingleCopy();
    SingleCopy(const SingleCopy&) = delete;
    SingleCopy& operator=(const SingleCopy&) = delete;

    // Takes the lock unless this object holds it already, and keeps it until it is destroyed.
    State take();

    bool holdsLock() const { return handle_ != kNoHandle; }
    const QString& lockPath() const { return lockPath_; }

private:
    // The system's part, one source file for each kind of system: lock() sets `handle` when it
    // answers Held.
    static constexpr std::intptr_t kNoHandle = -1;
    static State lock(const QString& path, std::intptr_t& handle);
    static void unlock(std::intptr_t handle);

    QString lockPath_;
    std::intptr_t handle_ = kNoHandle;
};

}  // namespace platform
