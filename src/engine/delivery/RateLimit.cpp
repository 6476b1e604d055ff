#include "engine/delivery/RateLimit.h"

#include <algorithm>

namespace qm {

namespace {
// How often a range that waits for the budget looks at it again: one given
// back meanwhile may end the debt early.
constexpr auto kReserveAgain = std::chrono::milliseconds(10);
} // namespace

// A five-second window may go over the rate by what the bucket holds and
// what was paid last: 5 % of five seconds is a quarter of a second of the
// rate. Where a server sends the whole body for a range, what arrives is
// paid for as it arrives, in small reads at low rates.
Pace PaceFor(int64_t bytesPerSecond) {
    const int64_t rate = std::max<int64_t>(bytesPerSecond, 1);
    Pace pace;
    pace.piece = static_cast<size_t>(std::clamp<int64_t>(rate / 64, 1024, 64 * 1024));
    pace.burst = std::max<int64_t>(rate / 32, static_cast<int64_t>(pace.piece));
    // A range paid ahead is bytes the server may send at once: with the
    // bucket's burst, a sixteenth of a second of the rate keeps a window
    // within 2 % over the rate. Longer lines get longer ranges (RangeFor).
    pace.asked = std::max<int64_t>(rate / 16, 4 * 1024);
    return pace;
}

// A connection asks for its next range only when the last has come, so it
// fills the limit where a range lasts longer than the round trip and the
// range's own transfer, which takes round trips of its own while the
// window grows: three round trips of the rate. At most a sixth of a second
// of it, which with the bucket's burst keeps a window within 4 % over the
// rate: on lines so long that it no longer covers a round trip one file
// gets less than the limit, and several files at once make up for it
// (measured in README, "The download limit").
int64_t RangeFor(int64_t bytesPerSecond, std::chrono::microseconds roundTrip) {
    const Pace pace = PaceFor(bytesPerSecond);
    const double covering = static_cast<double>(bytesPerSecond) * 3.0 *
                            std::chrono::duration<double>(roundTrip).count();
    const int64_t most = std::max(pace.asked, bytesPerSecond / 6);
    return std::clamp(static_cast<int64_t>(covering), pace.asked, most);
}

int64_t ArrivalCharge::Due(int64_t read, int64_t waiting) {
    const int64_t arrived = read + waiting;
    if (arrived <= paid_)
        return 0;
    const int64_t due = arrived - paid_;
    paid_ = arrived;
    return due;
}

TokenBucket::TokenBucket(int64_t bytesPerSecond, int64_t capacity, Clock::time_point start)
    : rate_(static_cast<double>(std::max<int64_t>(bytesPerSecond, 1))),
      capacity_(static_cast<double>(capacity)), tokens_(capacity_), last_(start) {}

void TokenBucket::Fill(Clock::time_point now) {
    if (now > last_) {
        const double elapsed = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(capacity_, tokens_ + elapsed * rate_);
        last_ = now;
    }
}

Clock::duration TokenBucket::Take(int64_t bytes, Clock::time_point now) {
    Fill(now);
    tokens_ -= static_cast<double>(bytes);
    if (tokens_ >= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(-tokens_ / rate_));
}

Clock::duration TokenBucket::Reserve(int64_t bytes, Clock::time_point now) {
    Fill(now);
    if (tokens_ < 0)
        return std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(-tokens_ / rate_)),
                                         Clock::duration(1));
    tokens_ -= static_cast<double>(bytes);
    return Clock::duration::zero();
}

void TokenBucket::Give(int64_t bytes, Clock::time_point now) {
    Fill(now);
    tokens_ = std::min(capacity_, tokens_ + static_cast<double>(bytes));
}

RateLimit::RateLimit(int64_t bytesPerSecond, const Clock& clock)
    : rate_(std::max<int64_t>(bytesPerSecond, 0)), pace_(PaceFor(rate_)), clock_(clock),
      bucket_(rate_, pace_.burst, clock.Now()) {}

size_t RateLimit::Piece(size_t wanted) const {
    return Limited() ? std::min(wanted, pace_.piece) : wanted;
}

void RateLimit::Ahead(int64_t bytes, const StopFlag& stop) {
    if (!Limited() || bytes <= 0)
        return;
    while (!stop) {
        Clock::duration wait;
        Clock::time_point now;
        {
            std::lock_guard lock(mutex_);
            now = clock_.Now();
            wait = bucket_.Reserve(bytes, now);
        }
        if (wait == Clock::duration::zero())
            return;
        clock_.SleepUntil(now + std::min<Clock::duration>(wait, kReserveAgain), stop);
    }
}

void RateLimit::Unused(int64_t bytes) {
    if (!Limited() || bytes <= 0)
        return;
    std::lock_guard lock(mutex_);
    bucket_.Give(bytes, clock_.Now());
}

void RateLimit::Took(size_t bytes, const StopFlag& stop) {
    if (!Limited() || bytes == 0)
        return;
    Clock::time_point until;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = clock_.Now();
        until = now + bucket_.Take(static_cast<int64_t>(bytes), now);
    }
    clock_.SleepUntil(until, stop);
}

} // namespace qm
