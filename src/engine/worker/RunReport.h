// What a run tells besides the window's notifications: why something
// failed, how many bytes the download pass has brought of how many, and a
// summary once the update is over. The log file hears all of it; a front
// end may listen too (the terminal does, and so do the window's lines under
// its gauges, beside the status texts).
#pragma once

#include "engine/run/UpdateRun.h"

#include <cstdint>
#include <string>

namespace qm {

// Called on the run's own thread.
class RunReport {
public:
    virtual ~RunReport() = default;
    // One line on why something failed, as it happens: a file (its path,
    // URL and the reason), or the run itself.
    virtual void Problem(const std::string& line) = 0;
    // The download pass: bytes in so far, of the list's sizes of the stale
    // files.
    virtual void Bytes(int64_t done, int64_t planned) = 0;
    // Once, when the update is over and the buttons are back: before a
    // staged release is fetched ahead.
    virtual void Finished(const RunSummary& summary) = 0;
};

} // namespace qm
