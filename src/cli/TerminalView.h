// The update run on a terminal: the status line and two progress bars drawn
// in place; or, when the output is not a terminal, each non-empty status
// text on a line of its own and nothing else.
#pragma once

#include "engine/UpdateView.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace qm {

class TerminalView : public UpdateView {
public:
    TerminalView(std::FILE* out, bool interactive, std::string baseDir);

    void ShowStatus(const std::string& text) override;
    void SetGaugeMax(Gauge gauge, int64_t maximum) override;
    void SetGaugePosition(Gauge gauge, int64_t position) override;
    // Writes AtRevision to the settings file, as the window does.
    void UpdateRevision(const std::string& revision) override;
    void LockButtons() override {}
    void UnlockButtons() override {}

    // Leaves the drawing on the screen, cursor below it.
    void Finish();
    const std::string& LastStatus() const { return status_; }

private:
    void Draw(bool force);
    std::string Bar(const GaugeState& gauge) const;

    std::FILE* out_;
    bool interactive_;
    std::string baseDir_;
    std::string status_;
    GaugeState gauges_[2];
    bool drawn_ = false;
    int lastPercent_[2] = {-1, -1};
    std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace qm
