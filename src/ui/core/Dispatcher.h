// How a worker's notification reaches the window: the routine runs on the UI
// thread, inside its message loop (a modal box's loop included), while the
// worker waits. Nothing is locked across the routine or across a modal loop,
// and an error the routine raises is raised again on the worker. A backend
// gives only the wake-up: a way to make its loop call RunPending soon.
#pragma once

#include "engine/worker/UpdateView.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace qm::ui {

class UiDispatcher final : public Dispatcher {
public:
    // Made on the UI thread. `wake` may be called from any thread; it must
    // make the UI thread call RunPending, also while a modal box is open.
    explicit UiDispatcher(std::function<void()> wake);
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    // From a worker: waits until the routine has run on the UI thread (or
    // was dropped by Close). On the UI thread itself it runs at once.
    void Synchronize(FunctionRef<void()> routine) override;

    // On the UI thread: runs every routine handed over so far, in order.
    void RunPending();

    // Routines handed over and not yet run.
    size_t Pending();

    // On the UI thread, as the window closes: routines waiting now, and any
    // handed over later, are dropped unrun; their workers go on at once.
    void Close();

private:
    struct Request {
        FunctionRef<void()> routine;
        std::exception_ptr error;
        bool done = false;
    };

    bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

    const std::thread::id uiThread_;
    const std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<Request*> pending_;
    bool closed_ = false;
    // One wake-up at a time: the loop drains everything handed over when it
    // comes, however many workers asked.
    std::atomic<bool> wakeRequested_{false};
};

} // namespace qm::ui
