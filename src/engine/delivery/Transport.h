// The one way anything reaches the launcher from the update server: the
// list, every client file and the launcher's own file alike. It keeps a few
// connections alive and lends one to each fetch, judges the server's answer,
// tries again what is transient (no connection, a reset, a server error, a
// stall) after growing pauses, asks only for what a sink does not hold yet
// (a Range request), keeps to the run's download limit (ranges paid before
// they are asked), and says why when a fetch fails. Where the bytes go is
// the sink's business: memory, a partial file, a file replaced when whole.
#pragma once

#include "common/FunctionRef.h"
#include "common/StopFlag.h"
#include "engine/delivery/Failure.h"
#include "engine/delivery/RateLimit.h"
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm {

namespace platform {
class InternetSession;
class UrlHandle;
} // namespace platform

struct AnswerVerdict;

// The user agent of every request.
inline constexpr const char* kAgent = "QuillmarkClient";
// Connections kept alive at once.
inline constexpr int kConnections = 4;
// Tries of one fetch, the first included; the pauses between them double
// from kFirstRetryPauseMs, or last as long as the server asked (Retry-After,
// at most kLongestRetryAfterSeconds). No new try starts once a fetch has
// taken one and a half stall timeouts: a server that stalls is tried once
// more, so it holds a file for about two minutes at most.
inline constexpr int kFetchAttempts = 4;
inline constexpr int kFirstRetryPauseMs = 1000;
inline constexpr int kLongestRetryAfterSeconds = 60;

// The pause before try `attempt` (1 for the first retry).
int RetryPauseMs(int attempt);

// Where a body goes. The transport calls Held once per try, then Begin when
// the server has answered, Write for each piece, and End once the body is
// whole; Abandon when the server will not give the file at all.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    // Bytes held from an earlier try (or run), which are not asked for again.
    virtual int64_t Held() { return 0; }
    // The body follows from byte `from` on; 0: the whole body, and what was
    // held goes.
    virtual void Begin(int64_t from) = 0;
    virtual void Write(const char* data, size_t count) = 0;
    virtual void End() = 0;
    // What is held is of no use any more.
    virtual void Abandon() {}
};

struct FetchRequest {
    std::string file; // as people know it: a list path, "files.lst.bz2"
    std::string url;
    // The longest body taken; -1: any.
    int64_t sizeLimit = -1;
    // The body's size where the list announces it: a sink that already
    // holds that many bytes holds the whole body, and nothing is asked.
    int64_t wholeSize = -1;
    // Only these bytes of the body, a part of an object that never changes:
    // `partLength` of them from `partFrom` on, what the sink holds counted
    // from there; -1: the whole body. A server that sends no parts refuses.
    int64_t partFrom = 0;
    int64_t partLength = -1;
    size_t readSize = 64 * 1024;
    // Asks every cache on the way for the origin's answer: for what is
    // published under a name whose content changes (the list).
    bool fresh = false;
    // The same file on other servers, tried in order when the URL cannot be
    // reached or keeps failing with a server error.
    std::vector<std::string> mirrors;
    // Told why a try failed, before the next one starts.
    std::function<void(const std::string& why)> onRetry;
};

class Transport {
public:
    // Connections stop at once when `stop` is set. All of them together
    // receive at most `bytesPerSecond` (0: as fast as the line goes). The
    // pauses between tries, the limit's waits and the stall rules go by
    // `clock`.
    Transport(std::string agent, const StopFlag& stop, int connections = kConnections,
              int64_t bytesPerSecond = 0, const Clock& clock = platform::SystemClock());
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Fetches the request's URL into `sink` on a connection of its own,
    // calling `onRead` with the bytes the sink holds after every read.
    // Nothing when the whole body is in the sink; else the failure, its
    // file and URL filled in. `stop`, when given, ends this fetch alone (it
    // must stop with the transport's flag). Raises EStopped once stopped
    // (what arrived is in the sink), and what the sink raises (EInOutError
    // for a file that cannot be written).
    // `servedFrom`, when given, is set to the URL that gave the body.
    std::optional<Failure> Fetch(const FetchRequest& request, DownloadSink& sink,
                                 FunctionRef<void(int64_t held)> onRead,
                                 const StopFlag* stop = nullptr, std::string* servedFrom = nullptr);

    const StopFlag& Stop() const { return stop_; }
    // Bytes a second, 0 without a limit.
    int64_t RateLimitBytes() const { return rate_.BytesPerSecond(); }
    // Body bytes that came from the servers so far, over every connection:
    // what really moved, whatever was held before.
    int64_t Received() const { return received_.load(); }

private:
    struct Try;
    struct HeldBody;
    std::unique_ptr<platform::InternetSession> Borrow(const StopFlag& stop);
    void GiveBack(std::unique_ptr<platform::InternetSession> session);
    std::optional<Failure> FetchFrom(const std::string& url, const FetchRequest& request,
                                     DownloadSink& sink, FunctionRef<void(int64_t)> onRead,
                                     const StopFlag& stop);
    Try TryOnce(platform::InternetSession& session, const std::string& url,
                const FetchRequest& request, DownloadSink& sink, FunctionRef<void(int64_t)> onRead,
                const StopFlag& stop, HeldBody& body);
    int64_t RangeAt(const FetchRequest& request, int64_t held, int64_t whole, bool first) const;
    static Try NotTheBody(const AnswerVerdict& verdict, const platform::UrlHandle& answer,
                          DownloadSink& sink);
    // Reads one answer's body into the sink from byte `total` on (which it
    // moves on), paying for what arrives beyond `prepaid`; no more than
    // `most` bytes of it (-1: any), the part its Content-Range names.
    Try ReadBody(platform::UrlHandle& answer, const FetchRequest& request, DownloadSink& sink,
                 FunctionRef<void(int64_t)> onRead, const StopFlag& stop, int64_t& total,
                 int64_t prepaid, int64_t most);
    // The server has too many connections of ours: fewer from now on.
    void Throttle();
    void Succeeded();
    bool OthersInFlight() const;

    const std::string agent_;
    const StopFlag& stop_;
    const Clock& clock_;
    const int connections_;
    // The quickest that an answer to a range has started, in microseconds
    // (the line's round trip and the server's own time): how long ranges are.
    std::atomic<int64_t> quickestAnswerUs_{0};
    std::atomic<int64_t> received_{0};
    int64_t RangeNow() const;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<platform::InternetSession>> idle_;
    int lent_ = 0;
    int limit_;
    int successes_ = 0; // since the limit last moved
    RateLimit rate_;
};

} // namespace qm
