#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace platform {

// The per-user mark that a copy of the program is running: a lock file that only a living
// process can hold. A lock left behind by a copy that crashed or was killed counts as free.
class SingleCopy {
public:
    explicit SingleCopy(QString lockPath = defaultLockPath());
    ~SingleCopy();
    SingleCopy(const SingleCopy&) = delete;
    SingleCopy& operator=(const SingleCopy&) = delete;

    // True when a copy started earlier still holds the lock. Otherwise this object takes the lock
    // and keeps it until it is destroyed; later calls then answer false. A lock that cannot be
    // made at all (no writable runtime folder) lets the start go on rather than refusing it.
    bool anotherCopyIsRunning();

    bool holdsLock() const;
    const QString& lockPath() const { return lockPath_; }

    // "lapimervan.lock" in the user's runtime folder.
    static QString defaultLockPath();

private:
    QString lockPath_;
    std::unique_ptr<QLockFile> lock_;
};

// The query of the running program: the lock at SingleCopy::defaultLockPath(), taken by the first
// call and held for the rest of the process.
bool anotherCopyIsRunning();

}  // namespace platform
