#include "tools/publish/ProgressOutput.h"

#include <algorithm>

namespace qm::publish {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kLineWidth = 100; // of a line in a log: no terminal to fit
} // namespace

ProgressOutput::ProgressOutput(std::FILE* out, bool inPlace, std::function<int()> columns,
                               const Clock& clock)
    : out_(out), inPlace_(inPlace), columns_(std::move(columns)), clock_(clock) {}

void ProgressOutput::Report(const Progress& p) {
    const auto now = clock_.Now();
    rate_.Add(now, static_cast<int64_t>(p.bytesDone));
    const std::string head = std::to_string(p.filesDone) + "/" + std::to_string(p.filesTotal) + " ";
    if (inPlace_) {
        const bool done = p.filesDone == p.filesTotal;
        if (!done && lastDraw_ && now - *lastDraw_ < kRedrawInterval)
            return;
        lastDraw_ = now;
        Draw(p, head);
        return;
    }
    // The totals grow as the making pass adds what it reads again: a tenth
    // may come twice, said each time it is reached anew; the last file done
    // is said too, after its last bytes.
    const int tenth = p.bytesTotal > 0 ? static_cast<int>(p.bytesDone * 10 / p.bytesTotal) : 10;
    const int step = tenth * 2 + (p.filesDone == p.filesTotal ? 1 : 0);
    if (step == lastStep_)
        return;
    lastStep_ = step;
    std::fprintf(out_, "reading %s\n",
                 ProgressLine(head, static_cast<int64_t>(p.bytesDone),
                              static_cast<int64_t>(p.bytesTotal), rate_.Rate(), kLineWidth)
                     .c_str());
    std::fflush(out_);
}

void ProgressOutput::Draw(const Progress& p, const std::string& head) {
    int width = columns_ ? columns_() : 0;
    width = std::max((width > 0 ? width : 80) - 1, 20);
    std::fprintf(out_, "\r\x1b[2K%s",
                 ProgressLine(head, static_cast<int64_t>(p.bytesDone),
                              static_cast<int64_t>(p.bytesTotal), rate_.Rate(), width)
                     .c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressOutput::End() {
    if (drawn_)
        std::fputs("\n", out_);
    drawn_ = false;
    std::fflush(out_);
}

} // namespace qm::publish
