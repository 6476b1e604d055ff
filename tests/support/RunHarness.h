// What the engine's tests need around a run: the view that records the
// notifications, the report that records what is told, the direct
// dispatcher, and two ways in. Run: a whole run by a fresh worker, as the
// window starts one. Context: the run's context over a worker of the
// harness's own, to drive one step of the run alone, its reports reaching
// the view as in a run. Both go by the harness's clock: the pauses between
// tries and the download limit's waits cost no time, and a stall or a file
// that has settled comes when the test moves the clock on.
#pragma once

#include "engine/run/RunContext.h"
#include "engine/worker/UpdateThread.h"
#include "support/RecordingView.h"
#include "support/TestClock.h"

#include <functional>
#include <memory>
#include <string>

namespace qm::test {

// The final status texts a test expects most.
inline constexpr const char* kFailed = "Update Failed";
inline constexpr const char* kUpdated = "All the files have been updated";

class RunHarness {
public:
    RunHarness();
    ~RunHarness();

    TestClock clock;
    RecordingView view;
    RecordingReport report;
    DirectDispatcher dispatcher;
    // The worker whose fields a step's context is made of; tests set them.
    GFilesThread worker{view, dispatcher};

    // One whole run; `setUp` sets the fields of its worker (BaseDir and
    // UpdatesUrl among them). The view's and the report's records start
    // afresh. The final status; checks that the buttons were locked first
    // and came back last.
    std::string Run(const std::function<void(GFilesThread&)>& setUp);
    // The worker of the last run, after it.
    const GFilesThread& Last() const { return *last_; }

    // A fresh context over `worker`, as a run makes one (the one before
    // goes first); the last one made, to see what a step left in it.
    RunContext& Context();
    RunContext& Current() { return *context_; }

private:
    std::unique_ptr<GFilesThread> last_;
    std::unique_ptr<RunContext> context_;
};

} // namespace qm::test
