// A clock for tests: its time stands still until the test moves it on, and
// a sleep on it moves it to the sleep's end at once. A run's pauses and the
// download limit's waits cost no real time, and its timeouts come when the
// test moves the clock past them, never on a busy machine's account. Files
// are stamped by the system, so its file time is the system's, moved on by
// as much as the clock was.
#pragma once

#include "common/Clock.h"

#include <atomic>

namespace qm::test {

class TestClock : public Clock {
public:
    time_point Now() const override;
    int64_t FileTimeNs() const override;
    void SleepUntil(time_point deadline, const StopFlag& stop) const override;

    void Advance(duration by);
    // Moves the clock on by `by` as soon as it has been read once more: for
    // a reader that looks at the clock as it goes back to waiting, and must
    // see the time pass while it waits, not before.
    void AdvanceAfterNextReading(duration by);

private:
    // How far the clock has been moved on: from its epoch, which it starts at.
    mutable std::atomic<duration::rep> moved_{0};
    mutable std::atomic<duration::rep> afterReading_{0};
};

} // namespace qm::test
