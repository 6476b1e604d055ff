// The system's clock: real sleeps that end at their deadline or once
// stopped, and the time files are stamped with.
#include "platform/Clock.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qm {
namespace {

using std::chrono::milliseconds;

TEST(SystemClock, ASleepEndsAtItsDeadline) {
    const Clock& clock = platform::SystemClock();
    StopFlag stop;
    for (const milliseconds wait : {milliseconds(-5), milliseconds(0), milliseconds(30)}) {
        const Clock::time_point deadline = clock.Now() + wait;
        clock.SleepUntil(deadline, stop);
        EXPECT_GE(clock.Now(), deadline) << wait.count();
    }
}

// Stopped before it begins, a sleep of a day returns at once.
TEST(SystemClock, AStopEndsASleep) {
    const Clock& clock = platform::SystemClock();
    StopFlag stop;
    stop.Stop();
    clock.SleepUntil(clock.Now() + std::chrono::hours(24), stop);
}

TEST(SystemClock, FileTimeIsTheStampsClock) {
    const Clock& clock = platform::SystemClock();
    const int64_t before = platform::NowNs();
    const int64_t now = clock.FileTimeNs();
    EXPECT_LE(before, now);
    EXPECT_LE(now, platform::NowNs());
}

} // namespace
} // namespace qm
