/*
 * Builds the lock file's path and takes the lock at most once per object, leaving the system calls
 * to lock() and unlock().
 */
#include "platform/SingleCopy.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace platform {

SingleCopy::SingleCopy(const QString& folder)
    : lockPath_(
          (folder.endsWith(u'/') || folder.endsWith(QDir::separator()) ? folder : folder + u'/') +
          QLatin1StringView(kLockFileName)) {}

SingleCopy::~SingleCopy() {
    if (holdsLock()) unlock(handle_);
}

SingleCopy::State SingleCopy::take() {
    // Another lock() would overwrite handle_ and lose the handle already held.
    if (holdsLock()) return State::Held;
    return lock(lockPath_, handle_);
}

}  // namespace platform
