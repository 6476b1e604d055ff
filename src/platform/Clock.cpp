#include "platform/Clock.h"

#include "platform/Files.h"

#include <algorithm>
#include <thread>

namespace qm::platform {

namespace {

// How soon a sleep notices that its work is being stopped.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

class Steady final : public Clock {
public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
    int64_t FileTimeNs() const override { return NowNs(); }
    void SleepUntil(time_point deadline, const StopFlag& stop) const override {
        for (time_point now = Now(); !stop && now < deadline; now = Now())
            std::this_thread::sleep_until(std::min(deadline, now + kStopPoll));
    }
};

} // namespace

const Clock& SystemClock() {
    static const Steady clock{};
    return clock;
}

} // namespace qm::platform
