/*
 * Wires workers to the recording view, report and test clock, and checks for each whole run that
 * locking the buttons is the first event and unlocking them the last.
 */
#include "support/RunHarness.h"

#include <gtest/gtest.h>

namespace qm::test {

RunHarness::RunHarness() {
    worker.Report = &report;
    worker.Time = &clock;
}

RunHarness::~RunHarness() = default;

std::string RunHarness::Run(const std::function<void(GFilesThread&)>& setUp) {
    view.events.clear();
    report.problems.clear();
    report.bytes.clear();
    report.summary = {};
    last_ = std::make_unique<GFilesThread>(view, dispatcher);
    last_->Report = &report;
    last_->Time = &clock;
    setUp(*last_);
    last_->Execute();
    EXPECT_FALSE(view.locked) << "buttons must come back";
    if (!view.events.empty()) {
        EXPECT_EQ(view.events.front(), "lock");
        EXPECT_EQ(view.events.back(), "unlock");
    }
    return view.status;
}

RunContext& RunHarness::Context() {
    // Assigning alone would build the new context while the old one still lived; the reset ends
    // the old one first.
    context_.reset();
    context_ = std::make_unique<RunContext>(worker.Inputs(), worker, worker.Stop());
    return *context_;
}

} // namespace qm::test
