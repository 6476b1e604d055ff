#include "cli/TerminalView.h"

#include "common/TextRoutines.h"
#include "engine/client/Settings.h"
#include "platform/Processes.h"

#include <algorithm>

namespace qm {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kFallbackColumns = 80;
const char* const kProgram = "quillmark-update: ";
} // namespace

TerminalView::TerminalView(std::FILE* out, std::FILE* err, bool interactive, std::string baseDir,
                           std::function<int()> columns, const Clock& clock)
    : out_(out), err_(err),
      columns_(columns ? std::move(columns) : std::function<int()>(platform::TerminalColumns)),
      clock_(clock), interactive_(interactive), baseDir_(std::move(baseDir)) {}

void TerminalView::ShowStatus(const std::string& text) {
    status_ = text;
    if (interactive_) {
        Draw(false);
    } else if (!text.empty()) {
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
    }
}

void TerminalView::SetGaugeMax(Gauge gauge, int64_t maximum) {
    gauges_[gauge].SetMaximum(maximum);
    if (gauge == kTotalGauge)
        counting_ = false; // a new pass: files first, until bytes are told
    Draw(false);
}

void TerminalView::SetGaugePosition(Gauge gauge, int64_t position) {
    gauges_[gauge].SetPosition(position);
    Draw(false);
}

void TerminalView::UpdateRevision(const std::string& revision) {
    WriteAtRevision(baseDir_, revision);
}

void TerminalView::Problem(const std::string& line) {
    Say(line);
}

void TerminalView::Say(const std::string& line) {
    Erase();
    std::fprintf(err_, "%s%s\n", kProgram, EscapeControl(line).c_str());
    std::fflush(err_);
    Draw(true);
}

void TerminalView::Bytes(int64_t done, int64_t planned) {
    const auto now = clock_.Now();
    counting_ = true;
    bytesDone_ = done;
    bytesPlanned_ = planned;
    rate_.Add(now, done);
    Draw(false);
}

void TerminalView::Finished(const RunSummary& summary) {
    summary_ = summary;
    finished_ = true;
}

// The files of the check pass, or, once the download pass tells of them,
// its bytes with the speed and the time left.
std::string TerminalView::TotalLine(int width) const {
    if (counting_ && bytesPlanned_ > 0)
        return ProgressLine("total ", bytesDone_, bytesPlanned_, rate_.Rate(), width,
                            static_cast<double>(rateLimit_));
    return "total " + PercentBar(gauges_[kTotalGauge].PercentDone(), width - 13);
}

void TerminalView::Erase() {
    if (!interactive_ || lines_ == 0)
        return;
    // Back to the first line drawn, then everything below it goes.
    std::fputs("\r", out_);
    if (lines_ > 1)
        std::fprintf(out_, "\x1b[%dA", lines_ - 1);
    std::fputs("\x1b[J", out_);
    lines_ = 0;
    std::fflush(out_);
}

// At most every kRedrawInterval: a download reports far more often than
// anyone can read. Each line fits the terminal's width as it is now, so a
// resized terminal is followed at the next redraw.
void TerminalView::Draw(bool force) {
    if (!interactive_)
        return;
    const auto now = clock_.Now();
    if (!force && lastDraw_ && now - *lastDraw_ < kRedrawInterval)
        return;
    lastDraw_ = now;
    int width = columns_();
    if (width <= 0)
        width = kFallbackColumns;
    width = std::max(width - 1, 20); // never the last column: no wrap
    std::string status = EscapeControl(status_);
    if (static_cast<int>(status.size()) > width)
        status = status.substr(0, static_cast<size_t>(width - 3)) + "...";
    const std::string file = "file  " + PercentBar(gauges_[kFileGauge].PercentDone(), width - 13);
    Erase();
    std::fprintf(out_, "\x1b[2K%s\n\x1b[2K%s\n\x1b[2K%s", status.c_str(), file.c_str(),
                 TotalLine(width).c_str());
    lines_ = 3;
    std::fflush(out_);
}

void TerminalView::Finish() {
    if (interactive_) {
        Draw(true);
        std::fputs("\n", out_);
        std::fflush(out_);
        lines_ = 0;
    }
    if (!finished_)
        return;
    const double rate =
        summary_.seconds > 0 ? static_cast<double>(summary_.bytes) / summary_.seconds : 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", summary_.seconds);
    // Bytes are what came from the server; files made of what was here
    // already (copies fetched ahead, the same content elsewhere) are said.
    const std::string here = summary_.alreadyHere > 0
                                 ? " (" + std::to_string(summary_.alreadyHere) + " already here)"
                                 : std::string();
    std::fprintf(err_, "%schecked %d files (%d hashed), fetched %d%s, failed %d; %s in %s (%s/s)\n",
                 kProgram, summary_.checked, summary_.hashed, summary_.fetched, here.c_str(),
                 summary_.failed, HumanBytes(static_cast<double>(summary_.bytes)).c_str(), seconds,
                 HumanBytes(rate).c_str());
    // Which files, once more at the end: the reasons scrolled past above.
    constexpr size_t kNamed = 10;
    std::string files;
    for (size_t i = 0; i < summary_.failures.size() && i < kNamed; ++i)
        files += (i ? ", " : "") + EscapeControl(summary_.failures[i].file);
    if (summary_.failures.size() > kNamed)
        files += " and " + std::to_string(summary_.failures.size() - kNamed) + " more";
    if (!files.empty())
        std::fprintf(err_, "%sfailed: %s\n", kProgram, files.c_str());
    std::fflush(err_);
}

} // namespace qm
