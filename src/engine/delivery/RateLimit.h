// One budget of bytes a second for everything a transport reads, whatever
// connection or form of a file it comes on: a token bucket that every read
// pays into after the fact. The bucket holds little, so a line that stalled
// is never followed by a burst that makes up for it; reads ask for small
// pieces at low rates, so the budget is kept over a few seconds, not only on
// the average.
#pragma once

#include "common/StopFlag.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qm {

// How reads go at one rate: the piece a read asks for at most, what the
// bucket holds when full, and what the system may hold of each connection's
// body before we read it (what it holds has left the server already and
// counts against the line, not against our budget).
struct Pace {
    size_t piece;
    int64_t burst;
    int receiveBuffer;
};
Pace PaceFor(int64_t bytesPerSecond);

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;
    // Full at `start`.
    TokenBucket(int64_t bytesPerSecond, int64_t capacity, Clock::time_point start);
    // `bytes` were read at `now`: how long the reader waits before it reads
    // again. The debt is shared: readers that pay at once wait in turn.
    Clock::duration Take(int64_t bytes, Clock::time_point now);

private:
    double rate_;
    double capacity_;
    double tokens_;
    Clock::time_point last_;
};

class RateLimit {
public:
    // 0 or less: no limit.
    explicit RateLimit(int64_t bytesPerSecond);

    int64_t BytesPerSecond() const { return rate_; }
    bool Limited() const { return rate_ > 0; }
    // The most a read should ask for, of `wanted`.
    size_t Piece(size_t wanted) const;
    // What a connection's receive buffer is kept to; 0: as the system likes.
    int ReceiveBuffer() const { return Limited() ? pace_.receiveBuffer : 0; }
    // `bytes` were read: returns once the budget allows the next read, or
    // soon after `stop` is set.
    void Took(size_t bytes, const StopFlag& stop);

private:
    const int64_t rate_;
    const Pace pace_;
    std::mutex mutex_;
    TokenBucket bucket_;
};

} // namespace qm
