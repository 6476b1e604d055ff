// One budget of bytes a second for everything a transport receives, whatever
// connection or form of a file it comes on: a token bucket. Bodies are asked
// for in ranges paid before they are asked (Ahead), so that nothing arrives
// unpaid; a body that comes whole all the same pays after the fact for what
// has arrived (read, or held by the system for us), since what the system
// holds has left the server already. The bucket holds little, so a line
// that stalled is never followed by a burst that makes up for it, and the
// budget is kept over a few seconds, not only on the average.
#pragma once

#include "common/Clock.h"
#include "common/StopFlag.h"
#include "platform/Clock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qm {

// How reads go at one rate: the piece a read asks for at most, which is also
// what the HTTP client holds ahead of the reads, what the bucket holds when
// full, and the shortest range a body is asked for in, paid before it is
// asked.
struct Pace {
    size_t piece;
    int64_t burst;
    int64_t asked;
};
Pace PaceFor(int64_t bytesPerSecond);

// The range to ask for at a rate over a line whose answers take at least
// `roundTrip` to start (zero: not known yet): enough to cover the wait for
// the next one, within the most that keeps a five-second window in bounds.
int64_t RangeFor(int64_t bytesPerSecond, std::chrono::microseconds roundTrip);

class TokenBucket {
public:
    // Full at `start`.
    TokenBucket(int64_t bytesPerSecond, int64_t capacity, Clock::time_point start);
    // `bytes` were read at `now`: how long the reader waits before it reads
    // again. The debt is shared: readers that pay at once wait in turn.
    Clock::duration Take(int64_t bytes, Clock::time_point now);
    // `bytes` are to be asked for at `now`: taken when the bucket is out of
    // debt (zero returned), else how long to wait before asking again.
    Clock::duration Reserve(int64_t bytes, Clock::time_point now);
    // `bytes` taken or reserved will not come after all.
    void Give(int64_t bytes, Clock::time_point now);

private:
    void Fill(Clock::time_point now);

    double rate_;
    double capacity_;
    double tokens_;
    Clock::time_point last_;
};

class RateLimit {
public:
    // 0 or less: no limit. Its waits go by `clock`.
    explicit RateLimit(int64_t bytesPerSecond, const Clock& clock = platform::SystemClock());

    int64_t BytesPerSecond() const { return rate_; }
    bool Limited() const { return rate_ > 0; }
    // The most a read should ask for, of `wanted`.
    size_t Piece(size_t wanted) const;
    // What the HTTP client may hold of a body ahead of the reads; 0: as it likes.
    int HeldAhead() const { return Limited() ? static_cast<int>(pace_.piece) : 0; }
    // `bytes` arrived: returns once the budget allows the next read, or
    // soon after `stop` is set.
    void Took(size_t bytes, const StopFlag& stop);
    // `bytes` are about to be asked for: returns once they are paid (when
    // the budget is out of debt, so that a server never sends more than a
    // range ahead of it), or soon after `stop` is set.
    void Ahead(int64_t bytes, const StopFlag& stop);
    // `bytes` paid ahead will not come (the body or its answer was shorter
    // than the range asked): the budget has them back, so that small
    // bodies cost what they are, not a range each.
    void Unused(int64_t bytes);

private:
    const int64_t rate_;
    const Pace pace_;
    const Clock& clock_;
    std::mutex mutex_;
    TokenBucket bucket_;
};

// What one body has cost the budget: everything that has arrived of it,
// read or waiting in the system's buffers, paid once. What is waiting only
// grows until it is read, so the sum never shrinks; the first bytes a
// connection's buffers take in at once are paid when they arrive, not
// seconds later when they are read.
class ArrivalCharge {
public:
    // `prepaid`: what was paid for the body before it was asked for.
    explicit ArrivalCharge(int64_t prepaid = 0) : paid_(prepaid) {}
    // `read` bytes of the body have been read in all and `waiting` more are
    // held for us: what is due now.
    int64_t Due(int64_t read, int64_t waiting);

private:
    int64_t paid_ = 0;
};

} // namespace qm
