#include "cli/TerminalView.h"

#include "engine/Settings.h"

namespace qm {

namespace {
constexpr int kBarWidth = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);
} // namespace

TerminalView::TerminalView(std::FILE* out, bool interactive, std::string baseDir)
    : out_(out), interactive_(interactive), baseDir_(std::move(baseDir)) {}

void TerminalView::ShowStatus(const std::string& text) {
    status_ = text;
    if (interactive_) {
        Draw(true);
    } else if (!text.empty()) {
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
    }
}

void TerminalView::SetGaugeMax(Gauge gauge, int64_t maximum) {
    gauges_[gauge].SetMaximum(maximum);
    Draw(false);
}

void TerminalView::SetGaugePosition(Gauge gauge, int64_t position) {
    gauges_[gauge].SetPosition(position);
    Draw(false);
}

void TerminalView::UpdateRevision(const std::string& revision) {
    WriteAtRevision(baseDir_, revision);
}

std::string TerminalView::Bar(const GaugeState& gauge) const {
    const int percent = gauge.PercentDone();
    const int filled = percent * kBarWidth / 100;
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    bar += "] ";
    bar += std::to_string(percent);
    bar += '%';
    return bar;
}

// Redraws only when a bar's whole percent changed or the status did, and at
// most every few frames a second: a download reports every KiB.
void TerminalView::Draw(bool force) {
    if (!interactive_)
        return;
    const int percents[2] = {gauges_[0].PercentDone(), gauges_[1].PercentDone()};
    const bool changed = percents[0] != lastPercent_[0] || percents[1] != lastPercent_[1];
    const auto now = std::chrono::steady_clock::now();
    if (!force && (!changed || now - lastDraw_ < kRedrawInterval))
        return;
    lastPercent_[0] = percents[0];
    lastPercent_[1] = percents[1];
    lastDraw_ = now;
    if (drawn_)
        std::fputs("\x1b[2A\r", out_);
    std::fprintf(out_, "\x1b[2K%s\n\x1b[2Kfile    %s\n\x1b[2Ktotal   %s", status_.c_str(),
                 Bar(gauges_[kFileGauge]).c_str(), Bar(gauges_[kTotalGauge]).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void TerminalView::Finish() {
    if (!interactive_)
        return;
    Draw(true);
    std::fputs("\n", out_);
    std::fflush(out_);
}

} // namespace qm
