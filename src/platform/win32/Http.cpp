// The internet session over WinInet. One internet handle per session; WinInet
// keeps the connections alive from one URL to the next by itself.
#include "platform/Http.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <windows.h>
#include <wininet.h>

namespace qm::platform {

namespace {

constexpr DWORD kStallTimeoutMs = static_cast<DWORD>(kStallTimeoutSeconds) * 1000;

// Owns one internet handle and closes it; the watchdog may close it early,
// from its own thread: closing a handle ends a read that blocks on it.
class InetHandle {
public:
    explicit InetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~InetHandle() { Close(); }
    InetHandle(const InetHandle&) = delete;
    InetHandle& operator=(const InetHandle&) = delete;
    HINTERNET Get() const { return handle_.load(); }
    void Close() {
        if (HINTERNET handle = handle_.exchange(nullptr))
            ::InternetCloseHandle(handle);
    }
    void Reset(HINTERNET handle) {
        Close();
        handle_ = handle;
    }

private:
    std::atomic<HINTERNET> handle_;
};

// WinInet's own texts live in its module, not in the system's table.
std::string InternetErrorText(DWORD code) {
    char buffer[512] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                               ::GetModuleHandleA("wininet.dll"), code, 0, buffer, sizeof buffer,
                               nullptr);
    if (n == 0)
        n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return (text.empty() ? std::string("internet error") : text) + " (error " +
           std::to_string(code) + ")";
}

std::string QueryText(HINTERNET request, DWORD what) {
    char buffer[256] = {};
    DWORD size = sizeof buffer - 1, index = 0;
    if (!::HttpQueryInfoA(request, what, buffer, &size, &index))
        return {};
    return std::string(buffer, size);
}

} // namespace

struct InternetSession::Impl {
    explicit Impl(HINTERNET handle) : session(handle) {}
    InetHandle session;
};

// WinInet's receive timeout is not honoured everywhere (Wine ignores it for
// the body), so a watchdog closes the URL handle when the body stalls.
struct UrlHandle::Impl {
    Impl(HINTERNET handle, const StopFlag* cancelFlag, const Clock& clock)
        : url(handle), cancel(cancelFlag), watch(clock) {}
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (watchdog.joinable())
            watchdog.join();
    }

    void StartWatchdog() {
        watchdog = std::thread([this] {
            std::unique_lock lock(mutex);
            while (!stop) {
                if (cancel && cancel->Stopped()) {
                    cancelled = true;
                    url.Close();
                    return;
                }
                if (reading && watch.Stalled()) {
                    stalled = true;
                    url.Close();
                    return;
                }
                wake.wait_for(lock,
                              std::chrono::milliseconds(std::min(watch.PollMilliseconds(), 100)));
            }
        });
    }

    InetHandle url;
    const StopFlag* cancel;
    bool cancelled = false;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread watchdog;
    bool stop = false;
    bool reading = false;
    bool stalled = false;
    StallWatch watch; // under the mutex
    bool failed = false;
    DWORD failure = 0;
    long long received = 0;
    long long expected = -1; // Content-Length, when the server sent one
    int status = 0;
    ContentRange range;
    std::string etag, lastModified;
    int retryAfter = -1;
};

UrlHandle::UrlHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UrlHandle::~UrlHandle() = default;

int UrlHandle::Status() const {
    return impl_->status;
}

int64_t UrlHandle::ContentLength() const {
    return impl_->expected;
}

int64_t UrlHandle::RangeStart() const {
    return impl_->range.start;
}

int64_t UrlHandle::RangeLast() const {
    return impl_->range.last;
}

int64_t UrlHandle::WholeLength() const {
    return impl_->range.whole;
}

std::string UrlHandle::Validator() const {
    return RangeValidator(impl_->etag, impl_->lastModified);
}

int UrlHandle::RetryAfterSeconds() const {
    return impl_->retryAfter;
}

// Reads until the buffer is full or the body ends; a failed read ends the
// body and marks the transfer incomplete.
size_t UrlHandle::Read(void* buffer, size_t count) {
    Impl& t = *impl_;
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    {
        std::lock_guard lock(t.mutex);
        t.watch.ReadStarts();
    }
    while (done < count && !t.failed) {
        DWORD got = 0;
        HINTERNET handle = t.url.Get();
        {
            std::lock_guard lock(t.mutex);
            t.reading = true;
        }
        const BOOL ok = handle && ::InternetReadFile(handle, out + done,
                                                     static_cast<DWORD>(count - done), &got);
        const DWORD error = ok ? 0 : ::GetLastError();
        bool stalled;
        {
            std::lock_guard lock(t.mutex);
            t.reading = false;
            t.watch.Received(got);
            stalled = t.stalled || t.cancelled;
        }
        if (!ok || stalled) {
            t.failed = true;
            t.failure = error;
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    t.received += static_cast<long long>(done);
    std::lock_guard lock(t.mutex);
    t.watch.ReadEnded();
    return done;
}

// WinInet's own buffer and the socket's, up to the body's end. Without
// anything there the query waits for the next bytes, as a read would: the
// watchdog watches it as it watches a read.
size_t UrlHandle::Waiting() {
    Impl& t = *impl_;
    HINTERNET handle = t.url.Get();
    if (t.failed || !handle || (t.expected >= 0 && t.received >= t.expected))
        return 0;
    {
        std::lock_guard lock(t.mutex);
        t.watch.ReadStarts();
        t.reading = true;
    }
    DWORD available = 0;
    const BOOL ok = ::InternetQueryDataAvailable(handle, &available, 0, 0);
    std::lock_guard lock(t.mutex);
    t.reading = false;
    t.watch.ReadEnded();
    return ok && !t.stalled && !t.cancelled ? available : 0;
}

bool UrlHandle::Complete() const {
    return !impl_->failed && (impl_->expected < 0 || impl_->received == impl_->expected);
}

std::string UrlHandle::Failure() const {
    if (impl_->cancelled)
        return "cancelled";
    if (impl_->stalled)
        return StalledText(true);
    if (impl_->failed)
        return impl_->failure ? InternetErrorText(impl_->failure) : "the transfer broke off";
    if (impl_->expected >= 0 && impl_->received != impl_->expected)
        return "the body ended after " + std::to_string(impl_->received) + " of " +
               std::to_string(impl_->expected) + " bytes";
    return "";
}

namespace {

HINTERNET OpenSession(const std::string& agent) {
    HINTERNET session =
        ::InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session) {
        // A server that sends nothing for this long is given up.
        DWORD timeout = kStallTimeoutMs;
        ::InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        ::InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    }
    return session;
}

} // namespace

// Opening a URL waits for the server's answer, and nothing ends that wait
// (closing the session's handle does not, under Wine at least). So the open
// runs on a thread of its own that a stop abandons: it closes what it opened
// when it returns, whenever that is, and the session is opened anew.
namespace {

struct PendingOpen {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    HINTERNET handle = nullptr;
    DWORD error = 0;
    std::string refusal; // a redirect we do not follow, in words
};

constexpr int kMostRedirects = 10;

bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HasScheme(const std::string& url, const char* scheme) {
    const size_t n = std::strlen(scheme);
    return url.size() > n && _strnicmp(url.c_str(), scheme, n) == 0;
}

// Redirects followed here, not by WinInet (which follows a loop for ever
// under Wine): at most ten, only to http and https, never from https to
// another scheme. The handle of the final answer, or nothing with the
// error or the refusal set.
HINTERNET OpenFollowing(HINTERNET session, std::string url, const std::string& headers, DWORD flags,
                        DWORD& error, std::string& refusal) {
    for (int redirects = 0;; ++redirects) {
        HINTERNET opened =
            ::InternetOpenUrlA(session, url.c_str(), headers.empty() ? nullptr : headers.c_str(),
                               headers.empty() ? 0 : static_cast<DWORD>(headers.size()),
                               flags | INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
        if (!opened) {
            error = ::GetLastError();
            return nullptr;
        }
        DWORD status = 0, size = sizeof status, index = 0;
        ::HttpQueryInfoA(opened, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                         &index);
        const std::string location = QueryText(opened, HTTP_QUERY_LOCATION);
        if (!IsRedirect(status) || location.empty())
            return opened;
        ::InternetCloseHandle(opened);
        char combined[2048] = {};
        DWORD length = sizeof combined;
        if (!::InternetCombineUrlA(url.c_str(), location.c_str(), combined, &length, 0)) {
            refusal = "a redirect to an address that cannot be read: " + location;
            return nullptr;
        }
        const std::string next(combined, length);
        if (!HasScheme(next, "http://") && !HasScheme(next, "https://")) {
            refusal = "redirected to another scheme: " + next;
            return nullptr;
        }
        if (HasScheme(url, "https://") && !HasScheme(next, "https://")) {
            refusal = "redirected from https to another scheme";
            return nullptr;
        }
        if (redirects + 1 >= kMostRedirects) {
            refusal = "too many redirects (" + std::to_string(kMostRedirects) + ")";
            return nullptr;
        }
        url = next;
    }
}

} // namespace

// WinInet keeps its own small buffer and gives no hold of its sockets, so
// HoldAhead has nothing to set here: the system sizes each connection's
// receive window. Waiting tells of that buffer alone, not of what the
// socket holds.
InternetSession::InternetSession(std::string agent, const Clock& clock)
    : agent_(std::move(agent)), clock_(clock), impl_(std::make_unique<Impl>(OpenSession(agent_))) {}

InternetSession::~InternetSession() = default;

std::unique_ptr<UrlHandle> InternetSession::OpenUrl(const std::string& url, const UrlAsk& ask) {
    lastFailure_.clear();
    lastFailurePermanent_ = false;
    // WinInet would speak ftp too; the launcher speaks http and https only,
    // as libcurl is told to on Linux.
    if (!HasScheme(url, "http://") && !HasScheme(url, "https://")) {
        lastFailure_ = "not an http or https address: " + url;
        lastFailurePermanent_ = true;
        return nullptr;
    }
    // Everything from the server itself, nothing into WinInet's cache: the
    // launcher keeps its own copies, and a list from that cache would be an
    // old one. A fresh request asks the caches on the way to revalidate too.
    std::string headers;
    if (ask.from > 0 || ask.upTo >= 0) {
        headers = "Range: bytes=" + std::to_string(ask.from) + "-" +
                  (ask.upTo >= 0 ? std::to_string(ask.upTo - 1) : "") + "\r\n";
        if (!ask.ifRange.empty())
            headers += "If-Range: " + ask.ifRange + "\r\n";
    }
    if (ask.fresh)
        headers += "Cache-Control: no-cache\r\n";
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                        (ask.fresh ? INTERNET_FLAG_PRAGMA_NOCACHE : 0);
    if (!impl_->session.Get())
        impl_->session.Reset(OpenSession(agent_));
    // The stall rule holds from the moment the request goes: WinInet's own
    // receive timeout is not honoured everywhere (under Wine a server that
    // never answers holds the open for ever).
    const Clock::time_point deadline = clock_.Now() + std::chrono::seconds(kStallTimeoutSeconds);
    auto pending = std::make_shared<PendingOpen>();
    std::thread([pending, session = impl_->session.Get(), url, headers, flags] {
        DWORD error = 0;
        std::string refusal;
        HINTERNET opened = OpenFollowing(session, url, headers, flags, error, refusal);
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned) {
            if (opened)
                ::InternetCloseHandle(opened);
            return;
        }
        pending->handle = opened;
        pending->error = error;
        pending->refusal = std::move(refusal);
        pending->finished = true;
        pending->done.notify_all();
    }).detach();
    {
        std::unique_lock lock(pending->mutex);
        bool cancelled = false;
        while (!pending->finished && !(cancelled = cancel_ && cancel_->Stopped()) &&
               clock_.Now() < deadline)
            pending->done.wait_for(lock, std::chrono::milliseconds(50));
        if (!pending->finished) {
            pending->abandoned = true;
            lock.unlock();
            impl_->session.Reset(nullptr); // the open still uses it; WinInet keeps it till then
            lastFailure_ = cancelled ? "cancelled" : StalledText(false);
            return nullptr;
        }
    }
    auto impl = std::make_unique<UrlHandle::Impl>(pending->handle, cancel_, clock_);
    HINTERNET handle = impl->url.Get();
    if (!handle && !pending->refusal.empty()) {
        lastFailure_ = pending->refusal;
        lastFailurePermanent_ = true;
        return nullptr;
    }
    if (!handle) {
        lastFailure_ = InternetErrorText(pending->error);
        const DWORD e = pending->error;
        lastFailurePermanent_ =
            e == ERROR_INTERNET_UNRECOGNIZED_SCHEME || e == ERROR_INTERNET_INVALID_URL ||
            e == ERROR_HTTP_REDIRECT_FAILED || e == ERROR_INTERNET_HTTPS_HTTP_SUBMIT_REDIR;
        return nullptr;
    }
    DWORD timeout = kStallTimeoutMs; // for the body's reads too
    ::InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    DWORD status = 0, size = sizeof status, index = 0;
    if (::HttpQueryInfoA(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                         &index))
        impl->status = static_cast<int>(status);
    const std::string length = QueryText(handle, HTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty())
        impl->expected = std::atoll(length.c_str());
    impl->range = ParseContentRange(QueryText(handle, HTTP_QUERY_CONTENT_RANGE));
    impl->etag = QueryText(handle, HTTP_QUERY_ETAG);
    impl->lastModified = QueryText(handle, HTTP_QUERY_LAST_MODIFIED);
    impl->retryAfter = ParseRetryAfter(QueryText(handle, HTTP_QUERY_RETRY_AFTER));
    impl->StartWatchdog();
    return std::make_unique<UrlHandle>(std::move(impl));
}

void DeleteUrlCacheEntry(const std::string& url) noexcept {
    ::DeleteUrlCacheEntryA(url.c_str());
}

} // namespace qm::platform
