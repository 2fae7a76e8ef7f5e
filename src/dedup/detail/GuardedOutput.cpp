/*
 * Tells a closed pipe from other file errors by the exception's dynamic type.
 */
#include "dedup/detail/GuardedOutput.h"

#include "platform/Streams.h"

namespace dedup::detail {

bool GuardedOutput::isClosedPipe(const platform::FileError& e) {
    return dynamic_cast<const platform::ClosedPipe*>(&e) != nullptr;
}

}  // namespace dedup::detail
