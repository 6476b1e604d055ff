// The update run on a terminal: the status line and two bars drawn in place
// (the overall one counting bytes, with speed and time left, as wide as the
// terminal is), why something failed on standard error as it happens, and a
// summary at the end. When standard output is no terminal it carries each
// non-empty status text on a line of its own and nothing else.
#pragma once

#include "common/Clock.h"
#include "common/ProgressLine.h"
#include "engine/worker/RunReport.h"
#include "engine/worker/UpdateView.h"
#include "platform/Clock.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace qm {

class TerminalView : public UpdateView, public RunReport {
public:
    // `columns` tells the terminal's width each time a line is drawn (the
    // terminal of standard output by default); `clock` the time that redraws
    // and the speed go by.
    TerminalView(std::FILE* out, std::FILE* err, bool interactive, std::string baseDir,
                 std::function<int()> columns = nullptr,
                 const Clock& clock = platform::SystemClock());

    void ShowStatus(const std::string& text) override;
    void SetGaugeMax(Gauge gauge, int64_t maximum) override;
    void SetGaugePosition(Gauge gauge, int64_t position) override;
    // Writes AtRevision to the settings file, as the window does.
    void UpdateRevision(const std::string& revision) override;
    void LockButtons() override {}
    void UnlockButtons() override {}

    void Problem(const std::string& line) override;
    void Bytes(int64_t done, int64_t planned) override;
    void Finished(const RunSummary& summary) override;

    // Leaves the drawing on the screen, cursor below it, and prints the
    // summary on standard error.
    void Finish();
    // A line of our own on standard error, above the bars.
    void Say(const std::string& line);
    // The run's download limit, shown beside the speed; 0: none.
    void SetRateLimit(int64_t bytesPerSecond) { rateLimit_ = bytesPerSecond; }

private:
    void Draw(bool force);
    void Erase();
    std::string TotalLine(int width) const;

    std::FILE* out_;
    std::FILE* err_;
    std::function<int()> columns_;
    const Clock& clock_;
    bool interactive_;
    std::string baseDir_;
    std::string status_;
    GaugeState gauges_[2];
    int lines_ = 0; // drawn so far, to go back over
    // None before the first drawing, which any report makes, whatever the
    // clock says.
    std::optional<Clock::time_point> lastDraw_;
    int64_t bytesDone_ = 0, bytesPlanned_ = 0;
    bool counting_ = false; // the download pass has started: the total counts bytes
    RateMeter rate_;
    int64_t rateLimit_ = 0;
    RunSummary summary_;
    bool finished_ = false;
};

} // namespace qm
