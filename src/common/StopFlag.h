// Whether work should stop: set by whoever ends it (Ctrl-C, the window
// closing, a pass that ends early), looked at by whoever does it (a transfer,
// a digest, a worker). A flag made under another stops with it, so one
// request to stop reaches everything below it, and every piece of work
// asks one flag. Cheap to ask: a few atomic loads.
#pragma once

#include "common/Errors.h"

#include <atomic>

namespace qm {

// The one way stopped work ends: raised where the work finds its flag set,
// it unwinds like any error (nothing torn or temporary is left), and
// whoever started the work tells it apart from a failure by its type.
class EStopped : public Exception {
public:
    EStopped() : Exception("stopped") {}
};

class StopFlag {
public:
    StopFlag() = default;
    // Stops when `parent` does, or when stopped itself; `parent` must
    // outlive it.
    explicit StopFlag(const StopFlag* parent) : parent_(parent) {}
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    // Safe from any thread; the flag itself, from a signal handler too.
    void Stop() noexcept { stopped_ = true; }
    bool Stopped() const noexcept {
        for (const StopFlag* flag = this; flag; flag = flag->parent_)
            if (flag->stopped_)
                return true;
        return false;
    }
    explicit operator bool() const noexcept { return Stopped(); }
    // Raises EStopped when the flag, or one above it, is set.
    void ThrowIfStopped() const {
        if (Stopped())
            throw EStopped();
    }
    // For a signal handler, which may only store to a lock-free atomic.
    std::atomic<bool>& Flag() noexcept { return stopped_; }

private:
    std::atomic<bool> stopped_{false};
    const StopFlag* parent_ = nullptr;
};

} // namespace qm
