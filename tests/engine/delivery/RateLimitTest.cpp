// The download limit's arithmetic, on a clock the test moves, and its wait,
// which a stop ends.
#include "engine/delivery/RateLimit.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qm {
namespace {

using std::chrono::milliseconds;

// Reads paid after the fact (Take) and ranges paid before they are asked
// (Reserve) at given moments, and the wait each leaves the reader with, at
// 1000 bytes a second and room for 100. A range waits until the bucket is
// out of debt, so what was paid never runs more than one range ahead; what
// a range did not bring (a negative count: given back) is had again, up
// to the room.
TEST(TokenBucket, WaitsForTheDebtAndNeverSavesMoreThanItsRoom) {
    enum Op { Take, Reserve };
    const struct {
        const char* what;
        Op op;
        std::vector<std::pair<int, int>> reads; // ms after the start, bytes
        std::vector<int> waitsMs;
    } cases[] = {
        {"within the room: no wait", Take, {{0, 100}}, {0}},
        {"beyond it: the debt's time", Take, {{0, 300}}, {200}},
        {"readers at once wait in turn", Take, {{0, 100}, {0, 50}, {0, 50}}, {0, 50, 100}},
        {"paid back as time goes", Take, {{0, 300}, {200, 100}}, {200, 100}},
        {"a long silence saves the room only", Take, {{0, 100}, {10000, 400}}, {0, 300}},
        {"a steady reader at the rate", Take, {{0, 100}, {100, 100}, {200, 100}}, {0, 0, 0}},
        {"a range out of debt: taken at once, even beyond the room", Reserve, {{0, 300}}, {0}},
        {"the next range waits out the first's debt", Reserve, {{0, 300}, {100, 300}}, {0, 100}},
        {"and is taken once it is paid", Reserve, {{0, 300}, {200, 300}}, {0, 0}},
        {"ranges after a silence", Reserve, {{0, 100}, {10000, 400}, {10000, 1}}, {0, 0, 300}},
        {"a range of a small body given back: the next at once",
         Reserve,
         {{0, 300}, {0, -290}, {0, 300}},
         {0, 0, 0}},
        {"given back, never more than the room",
         Reserve,
         {{0, 300}, {0, -1000}, {0, 150}, {0, 1}},
         {0, 0, 0, 50}},
    };
    for (const auto& c : cases) {
        const Clock::time_point start{};
        TokenBucket bucket(1000, 100, start);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            const auto at = start + milliseconds(c.reads[i].first);
            const int bytes = c.reads[i].second;
            Clock::duration wait{};
            if (bytes < 0)
                bucket.Give(-bytes, at);
            else
                wait = c.op == Take ? bucket.Take(bytes, at) : bucket.Reserve(bytes, at);
            EXPECT_EQ(std::chrono::round<milliseconds>(wait).count(), c.waitsMs[i])
                << c.what << ", read " << i;
        }
    }
}

// What a five-second window may go over by, the room and the range paid
// last, stays within 5 % of it: within 2 % for the shortest range, 4 % for
// the longest (what the server sends measured by scripts/bench); reads get
// smaller with the rate.
TEST(PaceFor, KeepsAFiveSecondWindowWithinFivePercent) {
    for (const int64_t rate : {256 << 10, 1 << 20, 4 << 20, 16 << 20, 64 << 20}) {
        const Pace pace = PaceFor(rate);
        EXPECT_LE(pace.burst + pace.asked, rate * 5 / 50) << rate;
        EXPECT_LE(pace.burst + RangeFor(rate, std::chrono::seconds(10)), rate * 5 / 25) << rate;
        EXPECT_LE(static_cast<int64_t>(pace.piece), std::max<int64_t>(rate / 32, 1024)) << rate;
    }
}

// Ranges grow with the line's round trip, between a sixteenth and a sixth of
// a second of the rate.
TEST(RangeFor, CoversTheRoundTripWithinASixthOfASecond) {
    constexpr int64_t kRate = 1 << 20;
    const struct {
        int roundTripMs;
        int64_t range;
    } cases[] = {
        {0, kRate / 16},        {1, kRate / 16},  {25, kRate * 75 / 1000},
        {50, kRate * 15 / 100}, {100, kRate / 6},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(static_cast<double>(RangeFor(kRate, milliseconds(c.roundTripMs))),
                    static_cast<double>(c.range), 1.0)
            << c.roundTripMs;
    EXPECT_EQ(RangeFor(16 * 1024, milliseconds(300)), 4 * 1024); // never below 4 KiB
}

// A body's looks at what it has read in all and what waits for it, and
// what each pays.
TEST(ArrivalCharge, PaysForWhatArrivedOnce) {
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> looks; // read, waiting
        std::vector<int> dues;
    } cases[] = {
        {"buffers filled at once: paid before they are read", {{100, 900}}, {1000}},
        {"reading what was paid for: nothing more",
         {{100, 900}, {500, 500}, {1000, 0}},
         {1000, 0, 0}},
        {"arrivals as the reads make room", {{100, 400}, {200, 400}, {300, 400}}, {500, 100, 100}},
        {"the end: the rest of what was read", {{100, 0}, {250, 0}}, {100, 150}},
    };
    for (const auto& c : cases) {
        ArrivalCharge charge;
        for (size_t i = 0; i < c.looks.size(); ++i)
            EXPECT_EQ(charge.Due(c.looks[i].first, c.looks[i].second), c.dues[i])
                << c.what << ", look " << i;
    }
}

// The system's clock, telling when a wait on it begins and until when.
class AnnouncingClock : public Clock {
public:
    time_point Now() const override { return platform::SystemClock().Now(); }
    int64_t FileTimeNs() const override { return platform::SystemClock().FileTimeNs(); }
    void SleepUntil(time_point deadline, const StopFlag& stop) const override {
        {
            std::lock_guard lock(mutex_);
            deadline_ = deadline;
            waiting_ = true;
        }
        began_.notify_all();
        platform::SystemClock().SleepUntil(deadline, stop);
    }
    // Once a wait has begun: until when it was to last.
    time_point AwaitWait() const {
        std::unique_lock lock(mutex_);
        began_.wait(lock, [this] { return waiting_; });
        return deadline_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable began_;
    mutable bool waiting_ = false;
    mutable time_point deadline_;
};

// A read that leaves a debt of a day waits it out, and a range asked while
// the budget is in debt waits until it is out of it; a stop ends either
// wait once it has begun.
TEST(RateLimit, AStopEndsAPacedWait) {
    for (const bool range : {false, true}) {
        AnnouncingClock clock;
        RateLimit limit(1024, clock);
        StopFlag stop;
        std::thread reader([&] {
            if (range) {
                limit.Ahead(100 << 20, stop); // out of debt: taken at once
                limit.Ahead(1, stop);
            } else {
                limit.Took(100 << 20, stop);
            }
        });
        const Clock::time_point until = clock.AwaitWait();
        if (!range) {
            EXPECT_GT(until - clock.Now(), std::chrono::hours(20));
        }
        stop.Stop();
        reader.join();
    }
}

TEST(RateLimit, WithoutALimitReadsAsTheyAsk) {
    RateLimit none(0);
    EXPECT_FALSE(none.Limited());
    EXPECT_EQ(none.Piece(65536), 65536u);
    EXPECT_EQ(none.HeldAhead(), 0);
    StopFlag stop;
    none.Took(1 << 30, stop); // returns at once
}

} // namespace
} // namespace qm
