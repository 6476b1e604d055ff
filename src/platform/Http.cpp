// What the internet session shares on every system: the stall rules.
#include "platform/Http.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace qm::platform {

namespace {

std::atomic<int> stallTimeoutForTesting{0};

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void SetStallTimeoutForTesting(int seconds) {
    stallTimeoutForTesting.store(seconds);
}

int StallTimeoutSeconds() {
    const int seconds = stallTimeoutForTesting.load();
    return seconds > 0 ? seconds : kStallTimeoutSeconds;
}

StallWatch::StallWatch() : windowStartMs_(NowMs()), lastByteMs_(windowStartMs_) {}

void StallWatch::Received(size_t bytes) {
    if (bytes == 0)
        return;
    lastByteMs_ = NowMs();
    windowBytes_ += static_cast<int64_t>(bytes);
}

void StallWatch::Resume() {
    windowStartMs_ = lastByteMs_ = NowMs();
    windowBytes_ = 0;
}

bool StallWatch::Stalled() {
    const int64_t now = NowMs();
    const int64_t limit = int64_t{StallTimeoutSeconds()} * 1000;
    if (now - lastByteMs_ >= limit)
        return true;
    if (now - windowStartMs_ >= limit) {
        if (windowBytes_ < kSlowestRate * StallTimeoutSeconds())
            return true;
        windowStartMs_ = now;
        windowBytes_ = 0;
    }
    return false;
}

int StallWatch::PollMilliseconds() const {
    return std::clamp(StallTimeoutSeconds() * 1000 / 8, 10, 1000);
}

} // namespace qm::platform
