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
        for (int i = 0; i < 4000 && !done(); ++i) {
            dispatcher_.RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned); // nothing runs until the UI thread's loop comes round
    EXPECT_TRUE(ranOn.empty());
    EXPECT_EQ(wakes_, 1);
    EXPECT_TRUE(LoopUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, ui));
}

TEST_F(Dispatch, AnErrorOfTheRoutineIsRaisedOnTheWorker) {
    std::string caught;
    std::thread worker([&] {
        try {
            dispatcher_.Synchronize([] { throw std::runtime_error("Unable to write to x"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
    });
    EXPECT_TRUE(LoopUntil([&] { return !caught.empty(); }));
    worker.join();
    EXPECT_EQ(caught, "Unable to write to x");
}

TEST_F(Dispatch, ManyWorkersOneWakeUntilTheLoopComes) {
    std::atomic<int> ran{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                dispatcher_.Synchronize([&] { ++ran; });
        });
    EXPECT_TRUE(LoopUntil([&] { return ran == 200; }));
    for (std::thread& t : workers)
        t.join();
    EXPECT_LE(wakes_, 200);
    EXPECT_GE(wakes_, 1);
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
    while (wakes_ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
