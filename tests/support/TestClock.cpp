#include "support/TestClock.h"

#include "platform/Files.h"

namespace qm::test {

Clock::time_point TestClock::Now() const {
    const duration::rep now = moved_.load();
    if (const duration::rep step = afterReading_.exchange(0))
        moved_ += step;
    return time_point(duration(now));
}

int64_t TestClock::FileTimeNs() const {
    return platform::NowNs() +
           std::chrono::duration_cast<std::chrono::nanoseconds>(duration(moved_.load())).count();
}

// Sleepers at once each move the clock to their own deadline, the latest
// last: the clock never goes back.
void TestClock::SleepUntil(time_point deadline, const StopFlag& stop) const {
    if (stop)
        return;
    const duration::rep until = deadline.time_since_epoch().count();
    for (duration::rep moved = moved_.load();
         moved < until && !moved_.compare_exchange_weak(moved, until);) {
    }
}

void TestClock::Advance(duration by) {
    moved_ += by.count();
}

void TestClock::AdvanceAfterNextReading(duration by) {
    afterReading_ += by.count();
}

} // namespace qm::test
