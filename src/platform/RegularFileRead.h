#pragma once

#include <QByteArray>

#include <functional>
#include <string>

namespace platform {

// Fills `bytes`, sized beforehand, from the start of the regular file `name` (a platform file
// name). False when the file is no regular file once open (one swapped for a pipe never holds
// the caller), when it ends sooner, or on any failure. `yield`, when set, runs after the open and
// after the close.
bool readRegularFile(const std::string& name, QByteArray& bytes,
                     const std::function<void()>& yield);

}  // namespace platform
