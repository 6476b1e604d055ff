// What the internet session shares on every system: the stall timeout.
#include "platform/Http.h"

#include <atomic>

namespace qm::platform {

namespace {
std::atomic<int> stallTimeoutForTesting{0};
} // namespace

void SetStallTimeoutForTesting(int seconds) {
    stallTimeoutForTesting.store(seconds);
}

int StallTimeoutSeconds() {
    const int seconds = stallTimeoutForTesting.load();
    return seconds > 0 ? seconds : kStallTimeoutSeconds;
}

} // namespace qm::platform
