// What the publisher shows of its progress as it reads: on a terminal a bar
// drawn in place, at most ten times a second; to a pipe or a file a line as
// it starts and one at each tenth of the bytes, so that a log tells how far
// a long publish got while it runs.
#pragma once

#include "common/Clock.h"
#include "common/ProgressLine.h"
#include "platform/Clock.h"
#include "tools/publish/Publisher.h"

#include <cstdio>
#include <functional>
#include <optional>

namespace qm::publish {

class ProgressOutput {
public:
    // `columns` tells the terminal's width each time the bar is drawn.
    ProgressOutput(std::FILE* out, bool inPlace, std::function<int()> columns,
                   const Clock& clock = platform::SystemClock());
    void Report(const Progress& p);
    // The bar's line ends; nothing more is drawn over it.
    void End();

private:
    void Draw(const Progress& p, const std::string& head);

    std::FILE* out_;
    bool inPlace_;
    std::function<int()> columns_;
    const Clock& clock_;
    RateMeter rate_;
    std::optional<Clock::time_point> lastDraw_;
    int lastStep_ = -1; // the tenth said last, and whether every file was done
    bool drawn_ = false;
};

} // namespace qm::publish
