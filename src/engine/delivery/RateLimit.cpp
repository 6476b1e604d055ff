#include "engine/delivery/RateLimit.h"

#include <algorithm>
#include <thread>

namespace qm {

namespace {
// How soon a paced wait notices that the run is being stopped.
constexpr auto kStopPoll = std::chrono::milliseconds(10);
} // namespace

// A five-second window may go over the rate by what the bucket holds, plus
// what every connection's buffers hold when they fill at once; 5 % of five
// seconds is a quarter of a second of the rate, shared among them. A
// receive buffer of 1/32 s of the rate still fills a line of 30 ms or so
// from one connection, and the few connections a run keeps fill longer ones.
Pace PaceFor(int64_t bytesPerSecond) {
    const int64_t rate = std::max<int64_t>(bytesPerSecond, 1);
    Pace pace;
    pace.piece = static_cast<size_t>(std::clamp<int64_t>(rate / 64, 1024, 64 * 1024));
    pace.burst = std::max<int64_t>(rate / 32, static_cast<int64_t>(pace.piece));
    pace.receiveBuffer = static_cast<int>(std::clamp<int64_t>(rate / 128, 2048, 1024 * 1024));
    return pace;
}

TokenBucket::TokenBucket(int64_t bytesPerSecond, int64_t capacity, Clock::time_point start)
    : rate_(static_cast<double>(std::max<int64_t>(bytesPerSecond, 1))),
      capacity_(static_cast<double>(capacity)), tokens_(capacity_), last_(start) {}

TokenBucket::Clock::duration TokenBucket::Take(int64_t bytes, Clock::time_point now) {
    if (now > last_) {
        const double elapsed = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(capacity_, tokens_ + elapsed * rate_);
        last_ = now;
    }
    tokens_ -= static_cast<double>(bytes);
    if (tokens_ >= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(-tokens_ / rate_));
}

RateLimit::RateLimit(int64_t bytesPerSecond)
    : rate_(std::max<int64_t>(bytesPerSecond, 0)), pace_(PaceFor(rate_)),
      bucket_(rate_, pace_.burst, TokenBucket::Clock::now()) {}

size_t RateLimit::Piece(size_t wanted) const {
    return Limited() ? std::min(wanted, pace_.piece) : wanted;
}

void RateLimit::Took(size_t bytes, const StopFlag& stop) {
    if (!Limited() || bytes == 0)
        return;
    TokenBucket::Clock::time_point until;
    {
        std::lock_guard lock(mutex_);
        const auto now = TokenBucket::Clock::now();
        until = now + bucket_.Take(static_cast<int64_t>(bytes), now);
    }
    while (!stop) {
        const auto now = TokenBucket::Clock::now();
        if (now >= until)
            return;
        std::this_thread::sleep_until(std::min(until, now + kStopPoll));
    }
}

} // namespace qm
