/*
 * Carries a routine from a worker to the UI thread: Synchronize queues a pointer to a request on
 * its own stack, wakes the loop and sleeps until RunPending or Close marks the request done.
 * mutex_ guards the queue, the done flags and closed_, and is free while a routine runs.
 */
#include "ui/core/Dispatcher.h"

namespace qm::ui {

UiDispatcher::UiDispatcher(std::function<void()> wake)
    : uiThread_(std::this_thread::get_id()), wake_(std::move(wake)) {}

void UiDispatcher::Synchronize(FunctionRef<void()> routine) {
    if (OnUiThread()) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
        }
        routine();
        return;
    }
    Request request{routine, nullptr, false};
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        pending_.push_back(&request);
    }
    if (!wakeRequested_.exchange(true))
        wake_();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return request.done; });
    if (request.error)
        std::rethrow_exception(request.error);
}

void UiDispatcher::RunPending() {
    // Cleared first: a routine handed over from here on asks for a new wake.
    wakeRequested_ = false;
    while (true) {
        Request* request;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty())
                return;
            request = pending_.front();
            // Popped before it runs, so a Close made inside the routine cannot mark it done and
            // let its worker go early.
            pending_.pop_front();
        }
        try {
            request->routine();
        } catch (...) {
            request->error = std::current_exception();
        }
        {
            // The last touch of the request: once its worker sees done, it may return and the
            // request on its stack is gone.
            std::lock_guard lock(mutex_);
            request->done = true;
        }
        finished_.notify_all();
    }
}

size_t UiDispatcher::Pending() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void UiDispatcher::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (Request* request : pending_)
            request->done = true;
        pending_.clear();
    }
    finished_.notify_all();
}

} // namespace qm::ui
