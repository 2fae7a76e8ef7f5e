#include "platform/SingleCopy.h"

using namespace Qt::StringLiterals;

namespace platform {

SingleCopy::SingleCopy(const QString& folder)
    : lockPath_((folder.endsWith(u'/') ? folder : folder + u'/') +
                QLatin1StringView(kLockFileName)) {}

SingleCopy::~SingleCopy() {
    if (holdsLock()) unlock(handle_);
}

SingleCopy::State SingleCopy::take() {
    if (holdsLock()) return State::Held;
    return lock(lockPath_, handle_);
}

}  // namespace platform
