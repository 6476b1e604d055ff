// The two lines of our own under the window's gauges: while a run works,
// the bytes done of the bytes to move, the speed and the time left (counted
// as the terminal counts them); after it, what it did, or why it failed and
// where the log tells more. They sit beside the status line, never in its
// place.
#pragma once

#include "common/ProgressLine.h"
#include "engine/run/UpdateRun.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qm::ui {

// Why a file or the list failed, said for a player: what went wrong first,
// then the detail as the run found it.
std::string FailureInWords(const Failure& failure);

// host:port of an http or https URL ("127.0.0.1:9", "example.com:443").
std::string ServerOf(const std::string& url);

class RunLines {
public:
    using Clock = std::chrono::steady_clock;

    // A run starts: both lines empty.
    void Started();
    // The download pass: bytes in so far, of the bytes its files move.
    void Bytes(Clock::time_point when, int64_t done, int64_t planned);
    // A line the run told (the last one is the reason of a failure that no
    // file or list failure names).
    void Problem(const std::string& line);
    // The update is over: `failed` when its status reads "Update Failed";
    // `logFile` where its log is.
    void Finished(const RunSummary& summary, bool failed, const std::string& logFile);

    const std::string& First() const { return first_; }
    const std::string& Second() const { return second_; }

private:
    std::string first_, second_;
    std::string lastProblem_;
    RateMeter rate_;
    bool over_ = false;
};

} // namespace qm::ui
