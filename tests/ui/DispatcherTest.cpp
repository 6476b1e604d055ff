// The one UI dispatcher the windows use, with the test's thread as the UI
// thread and a counting wake-up in place of a backend's.
#include "ui/core/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qm::ui {
namespace {

class Dispatch : public ::testing::Test {
protected:
    // Runs RunPending until `done`, like the UI thread's message loop.
    template <typename Done> bool LoopUntil(Done done) {
        return WaitFor(done, [this] { dispatcher_.RunPending(); });
    }
    // Waits (up to a minute, for a machine that is busy with other work)
    // until `done`, doing `meanwhile` between looks.
    template <typename Done, typename Meanwhile = void (*)()>
    static bool WaitFor(
        Done done, Meanwhile meanwhile = [] {}) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < until) {
            meanwhile();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // Until `count` routines wait for the UI thread and at least `wakes`
    // wake-ups were asked for (a worker asks right after it handed over).
    bool WaitForPending(size_t count, int wakes = 0) {
        return WaitFor([&] { return dispatcher_.Pending() == count && wakes_ >= wakes; });
    }

    std::atomic<int> wakes_{0};
    UiDispatcher dispatcher_{[this] { ++wakes_; }};
};

TEST_F(Dispatch, RoutinesRunOnTheUiThreadWhileTheWorkerWaits) {
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            dispatcher_.Synchronize([&] { ranOn.push_back(std::this_thread::get_id()); });
        returned = true;
    });
    ASSERT_TRUE(WaitForPending(1, 1));
    EXPECT_FALSE(returned); // nothing runs until the UI thread's loop comes round
    EXPECT_TRUE(ranOn.empty());
    EXPECT_EQ(wakes_, 1);
    EXPECT_TRUE(LoopUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, ui));
}

TEST_F(Dispatch, AnErrorOfTheRoutineIsRaisedOnTheWorker) {
    std::string caught;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        try {
            dispatcher_.Synchronize([] { throw std::runtime_error("Unable to write to x"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
        returned = true;
    });
    EXPECT_TRUE(LoopUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(caught, "Unable to write to x");
}

TEST_F(Dispatch, ManyWorkersOneWakeUntilTheLoopComes) {
    std::atomic<int> ran{0};
    auto handOver = [&](int workers) {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&] { dispatcher_.Synchronize([&] { ++ran; }); });
        return threads;
    };
    std::vector<std::thread> first = handOver(4);
    ASSERT_TRUE(WaitForPending(4, 1));
    EXPECT_EQ(wakes_, 1); // four routines waiting, one wake-up asked for
    dispatcher_.RunPending();
    for (std::thread& t : first)
        t.join();
    EXPECT_EQ(ran, 4);
    // The loop came: the next routine asks for a wake-up of its own.
    std::vector<std::thread> second = handOver(3);
    ASSERT_TRUE(WaitForPending(3, 2));
    EXPECT_EQ(wakes_, 2);
    EXPECT_TRUE(LoopUntil([&] { return ran == 7; }));
    for (std::thread& t : second)
        t.join();
}

TEST_F(Dispatch, OnTheUiThreadItselfARoutineRunsAtOnce) {
    bool ran = false;
    dispatcher_.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(wakes_, 0);
}

TEST_F(Dispatch, AfterCloseRoutinesAreDroppedAndWorkersGoOn) {
    std::atomic<int> ran{0};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        dispatcher_.Synchronize([&] { ++ran; }); // waiting when the window closes
        dispatcher_.Synchronize([&] { ++ran; }); // after it closed
        returned = true;
    });
    ASSERT_TRUE(WaitForPending(1));
    dispatcher_.Close();
    worker.join();
    dispatcher_.RunPending();
    EXPECT_TRUE(returned);
    EXPECT_EQ(ran, 0);
    bool onUi = false;
    dispatcher_.Synchronize([&] { onUi = true; });
    EXPECT_FALSE(onUi);
}

} // namespace
} // namespace qm::ui
