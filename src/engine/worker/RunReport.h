// What a run tells besides the window's notifications: why something
// failed, how many bytes the download pass has brought of how many, and a
// summary at the end. The log file hears all of it; a front end may listen
// too (the terminal does; the window keeps to the status texts).
#pragma once

#include "engine/delivery/Failure.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct RunSummary {
    int checked = 0; // list entries looked at
    int hashed = 0;  // of them, files read to their digest (the others the cache vouched for)
    int fetched = 0; // files put in place
    int failed = 0;  // files that could not be
    std::vector<Failure> failures; // each of them, as told when it failed
    int64_t bytes = 0;             // bytes of .bz2 received
    double seconds = 0;            // the run's wall time
};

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
