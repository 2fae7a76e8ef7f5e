#include "platform/SingleCopy.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <utility>

using namespace Qt::StringLiterals;

namespace platform {

SingleCopy::SingleCopy(QString lockPath) : lockPath_(std::move(lockPath)) {}

SingleCopy::~SingleCopy() = default;

bool SingleCopy::anotherCopyIsRunning() {
    if (holdsLock()) return false;
    auto lock = std::make_unique<QLockFile>(lockPath_);
    // Only a living owner keeps the lock: no age limit, and a lock whose process is gone is
    // taken over at once.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        lock_ = std::move(lock);
        return false;
    }
    return lock->error() == QLockFile::LockFailedError;
}

bool SingleCopy::holdsLock() const {
    return lock_ && lock_->isLocked();
}

QString SingleCopy::defaultLockPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           u"/lapimervan.lock"_s;
}

bool anotherCopyIsRunning() {
    static SingleCopy programCopy;
    return programCopy.anotherCopyIsRunning();
}

}  // namespace platform
