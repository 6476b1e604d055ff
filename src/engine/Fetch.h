// Fetching one published file into a partial file of the launcher's own, as
// a real line needs it: transient failures (no connection, a reset, a 5xx,
// a stall) are tried again after growing pauses, and what already arrived is
// kept and asked for no more: the rest comes with a Range request.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace qm {

namespace platform {
class InternetSession;
}

// Tries of one fetch, the first included; the pauses between them double
// from kFirstRetryPauseMs.
inline constexpr int kFetchAttempts = 4;
inline constexpr int kFirstRetryPauseMs = 1000;

// Shortens the pauses between tries for tests; 0 restores them.
void SetRetryPauseForTesting(int milliseconds);
// The pause before try `attempt` (1 for the first retry).
int RetryPauseMs(int attempt);

// Waits `milliseconds`, or less when `cancel` is set meanwhile.
void PauseUnlessCancelled(int milliseconds, const std::atomic<bool>& cancel);

struct FetchOutcome {
    enum class Kind {
        Complete,    // the partial file holds the whole body
        Unreachable, // still failing after every try; what arrived is kept
        Refused,     // the answer is not the file (4xx, a wrong range, too long, disk full)
        Cancelled,
    };
    Kind kind = Kind::Complete;
    std::string reason; // for the log, when not complete
};

struct FetchRequest {
    std::string url;
    std::string partialPath;
    int64_t sizeLimit = -1; // the longest body accepted; -1: any
    std::string diskFolder; // the disk that must keep a margin free
};

// `received` follows the bytes of the body the partial file holds (resumed
// ones included), for whoever shows the progress.
FetchOutcome FetchResumable(platform::InternetSession& session, const FetchRequest& request,
                            std::atomic<int64_t>& received, const std::atomic<bool>& cancel);

} // namespace qm
