// The time that waits and timeouts go by: the pauses between a transfer's
// tries, the download limit's waits, the stall rules, how long a file must
// have rested before its stamp is trusted, a terminal's redraws. Handed
// down rather than read from the system wherever it is needed, so that a
// test moves time on instead of waiting for it; the system's clock is
// platform::SystemClock().
#pragma once

#include "common/StopFlag.h"

#include <chrono>
#include <cstdint>

namespace qm {

class Clock {
public:
    // As std::chrono's steady clock names them.
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Never goes back.
    virtual time_point Now() const = 0;
    // Now as the system stamps files: nanoseconds since 1970.
    virtual int64_t FileTimeNs() const = 0;
    // Returns once `deadline` has come, or soon after `stop` is set.
    virtual void SleepUntil(time_point deadline, const StopFlag& stop) const = 0;
};

} // namespace qm
