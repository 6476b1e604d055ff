// How an update run reaches whoever shows it (the window, the terminal, a
// test) without knowing any toolkit.
#pragma once

#include "common/Errors.h"
#include "common/FunctionRef.h"
#include "engine/run/UpdateRun.h"

#include <cstdint>
#include <string>

namespace qm {

// The arithmetic of a progress gauge, for every view to show alike: minimum
// 0, maximum 100 until set; a position is held between 0 and the maximum; a
// new maximum below the position pulls it down; a negative maximum is
// refused with "Value must be between 1 and 2147483647".
class GaugeState {
public:
    int64_t Maximum() const { return maximum_; }
    int64_t Position() const { return position_; }
    void SetMaximum(int64_t maximum);
    void SetPosition(int64_t position);
    // Whole percent of the maximum, rounded down; 0 for a maximum of 0.
    int PercentDone() const;

private:
    int64_t maximum_ = 100;
    int64_t position_ = 0;
};

// What a notification changes. Runs on the view's own thread.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void ShowStatus(const std::string& text) = 0;
    // A negative maximum raises "Value must be between %d and %d".
    virtual void SetGaugeMax(Gauge gauge, int64_t maximum) = 0;
    virtual void SetGaugePosition(Gauge gauge, int64_t position) = 0;
    // Writes the revision (decimal text) to the settings file.
    virtual void UpdateRevision(const std::string& revision) = 0;
    virtual void LockButtons() = 0;
    virtual void UnlockButtons() = 0;
};

// How a routine reaches the view's thread. Synchronize returns once the
// routine has run there; an exception it raised is raised again here.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual void Synchronize(FunctionRef<void()> routine) = 0;
};

// For a view on the worker's own thread (the terminal, tests).
class DirectDispatcher final : public Dispatcher {
public:
    void Synchronize(FunctionRef<void()> routine) override { routine(); }
};

} // namespace qm
