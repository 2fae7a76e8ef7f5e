#pragma once

#include <stop_token>

namespace dedup::detail {

// Thrown at a fixed point of the run's work once the run has been asked to stop: the run is
// abandoned, and what it holds is given back as the stack unwinds.
struct RunStopped {};

inline void stopPoint(const std::stop_token& stop) {
    if (stop.stop_requested()) throw RunStopped();
}

}  // namespace dedup::detail
