// An HTTP client shaped like the Windows internet functions: a session, a
// URL that opens (its response headers are in) or does not, and blocking
// reads of the body. A session keeps its connections alive from one URL to
// the next; it serves one thread, one URL at a time.
#pragma once

#include "common/StopFlag.h"
#include "platform/Clock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qm::platform {

// A transfer that receives no byte for this long is given up, and so is one
// that receives less than kSlowestRate bytes a second over that long: a
// trickle holds a run as surely as silence does.
inline constexpr int kStallTimeoutSeconds = 60;
inline constexpr int64_t kSlowestRate = 1024;

// Why a transfer was given up by the stall rule: a server that never
// answered the request, or a body that stalled or trickled.
std::string StalledText(bool answered);

// Counts a stretch of the body against the slowest rate, on `clock`: true
// when the transfer has stalled. The time a reader keeps the body waiting
// does not count against it.
class StallWatch {
public:
    explicit StallWatch(const Clock& clock);
    void Received(size_t bytes);
    // The reader is back after keeping the body waiting: a fresh window.
    void Resume();
    // A read of the body starts, and one has ended. A reader away for
    // longer than a moment between them (pacing itself, writing) kept the
    // body waiting: the next read starts a fresh window, so that only the
    // line's own silence counts.
    void ReadStarts();
    void ReadEnded();
    bool Stalled();
    // How long a wait for more of the body may last before Stalled is asked again.
    int PollMilliseconds() const;

private:
    int64_t NowMs() const;

    const Clock& clock_;
    int64_t windowStartMs_;
    int64_t lastByteMs_;
    int64_t windowBytes_ = 0;
    int64_t readEndMs_ = -1;
};

class UrlHandle {
public:
    struct Impl;
    explicit UrlHandle(std::unique_ptr<Impl> impl);
    ~UrlHandle();
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    // The final response's status (after redirects); 0 where the scheme has
    // none.
    int Status() const;
    // What the server asked for in Retry-After, in seconds; -1 without one.
    int RetryAfterSeconds() const;
    // The body's length as the server announced it; -1 when it did not.
    int64_t ContentLength() const;
    // For a partial answer (206): the first byte of the whole that the body
    // starts at, from its Content-Range; -1 without one.
    int64_t RangeStart() const;
    // For a partial answer: the last byte of the whole that the body ends
    // at, from its Content-Range; -1 without one.
    int64_t RangeLast() const;
    // For a partial answer: the whole body's length, from its Content-Range;
    // -1 without one, or where the server does not tell it ("*").
    int64_t WholeLength() const;
    // What names this very body for an If-Range: its strong ETag, else its
    // Last-Modified; empty without either.
    std::string Validator() const;

    // Fills the buffer unless the body ends first; 0 once it has ended, also
    // when the transfer broke off.
    size_t Read(void* buffer, size_t count);
    // What the system has received of the body and Read has not yet given,
    // as far as it tells (WinInet: its own buffer, not the socket's): for a
    // reader that pays for what arrives rather than for what it reads. May
    // wait, as a read does, for the body's next bytes when none are there
    // yet; 0 once the body has ended.
    size_t Waiting();
    // After Read gave 0: whether the body arrived whole.
    bool Complete() const;
    // After an incomplete body: why, in words for the log.
    std::string Failure() const;

private:
    std::unique_ptr<Impl> impl_;
};

// What a GET asks for beside its URL.
struct UrlAsk {
    // > 0: the body from that byte on (a Range request); the server may
    // answer with the whole body all the same.
    int64_t from = 0;
    // >= 0: the body up to that byte and no further (not included), a range
    // even from byte 0.
    int64_t upTo = -1;
    // With a range: the Validator of the body it is to be part of. A server
    // whose body has changed since sends the whole new one (If-Range).
    std::string ifRange;
    // Asks every cache on the way for the origin's answer
    // (Cache-Control: no-cache).
    bool fresh = false;
};

class InternetSession {
public:
    // The agent is sent as the user agent of every request. The system's
    // proxy settings apply. The stall rules go by `clock`.
    explicit InternetSession(std::string agent, const Clock& clock = SystemClock());
    ~InternetSession();
    InternetSession(const InternetSession&) = delete;
    InternetSession& operator=(const InternetSession&) = delete;

    // A GET, following redirects (never from https to another scheme).
    // Nothing is kept in the system's own cache. Nothing when the URL does
    // not open: malformed, host not found, connection refused, no response;
    // LastFailure says why. Any response counts as opened, whatever its
    // status. The handle must be released before the next OpenUrl and
    // before the session.
    std::unique_ptr<UrlHandle> OpenUrl(const std::string& url, const UrlAsk& ask = {});
    const std::string& LastFailure() const { return lastFailure_; }
    // Whether the last failure to open would be the same on every try: a
    // malformed URL, a scheme we do not speak, a redirect to one, a
    // redirect loop.
    bool LastFailurePermanent() const { return lastFailurePermanent_; }
    // Once `flag` is set, opening and reading end soon, as if the line
    // dropped. The flag must outlive the session's use of it.
    void CancelWhen(const StopFlag& flag) { cancel_ = &flag; }
    // For a reader that paces itself in small reads: keeps what the client
    // itself takes of a body ahead of the reads to about `bytes`, for URLs
    // opened from now on; 0: its own choice.
    void HoldAhead(int bytes) { holdAhead_ = bytes; }

private:
    struct Impl;
    std::string agent_;
    const Clock& clock_;
    std::unique_ptr<Impl> impl_;
    std::string lastFailure_;
    bool lastFailurePermanent_ = false;
    const StopFlag* cancel_ = nullptr;
    int holdAhead_ = 0;
};

// Drops the URL from the system's internet cache, if it keeps one.
void DeleteUrlCacheEntry(const std::string& url) noexcept;

// "404 Not Found": the status and its standard reason phrase.
std::string StatusLine(int status);
// A Content-Range value, "bytes 100-149/200": where the part starts (100)
// and ends (149, included), and how long the whole is (200); -1 for what it
// does not tell, or tells against itself (an end before the start, a whole
// that ends before the part).
struct ContentRange {
    int64_t start = -1;
    int64_t last = -1;
    int64_t whole = -1;
};
ContentRange ParseContentRange(const std::string& value);
// What an If-Range may name a body by, from its ETag and Last-Modified.
std::string RangeValidator(const std::string& etag, const std::string& lastModified);
// Seconds from a Retry-After value (a number of seconds; a date counts as a
// minute); -1 for none.
int ParseRetryAfter(const std::string& value);

} // namespace qm::platform
