// What a run tells besides the window's notifications: why something
// failed, how many bytes the download pass has brought of how many, and a
// summary at the end. The log file hears all of it; a front end may listen
// too (the terminal does; the window keeps to the status texts).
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
    virtual void Finished(const RunSummary& summary) = 0;
};

} // namespace qm
