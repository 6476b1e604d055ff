// The internet session over WinInet, as the update run has always used it.
#include "platform/Http.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <windows.h>
#include <wininet.h>

namespace qm::platform {

namespace {

DWORD StallTimeoutMs() {
    return static_cast<DWORD>(StallTimeoutSeconds() * 1000);
}

// Owns one internet handle and closes it; the watchdog may take it over to
// close it early.
class InetHandle {
public:
    explicit InetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~InetHandle() { Close(); }
    InetHandle(const InetHandle&) = delete;
    InetHandle& operator=(const InetHandle&) = delete;
    HINTERNET Get() const { return handle_.load(); }
    // Closing a handle ends a read that blocks on it, from any thread.
    void Close() {
        if (HINTERNET handle = handle_.exchange(nullptr))
            ::InternetCloseHandle(handle);
    }

private:
    std::atomic<HINTERNET> handle_;
};

} // namespace

// WinInet's receive timeout is not honoured everywhere (Wine ignores it for
// the body), so a watchdog closes the URL handle when a read has waited for
// the stall timeout; closing a handle ends the read that blocks on it.
struct UrlHandle::Impl {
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
                const auto limit = std::chrono::milliseconds(StallTimeoutMs());
                if (reading && std::chrono::steady_clock::now() - readStarted >= limit) {
                    stalled = true;
                    url.Close();
                    return;
                }
                wake.wait_for(lock, std::chrono::milliseconds(100));
            }
        });
    }

    explicit Impl(HINTERNET handle) : url(handle) {}
    InetHandle url;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread watchdog;
    bool stop = false;
    bool reading = false;
    bool stalled = false;
    std::chrono::steady_clock::time_point readStarted;
    bool failed = false;
    long long received = 0;
    long long expected = -1; // Content-Length, when the server sent one
};

UrlHandle::UrlHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UrlHandle::~UrlHandle() = default;

// Reads until the buffer is full or the body ends; a failed read ends the
// body and marks the transfer incomplete.
size_t UrlHandle::Read(void* buffer, size_t count) {
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count && !impl_->failed) {
        DWORD got = 0;
        HINTERNET handle = impl_->url.Get();
        {
            std::lock_guard lock(impl_->mutex);
            impl_->reading = true;
            impl_->readStarted = std::chrono::steady_clock::now();
        }
        const BOOL ok = handle && ::InternetReadFile(handle, out + done,
                                                     static_cast<DWORD>(count - done), &got);
        bool stalled;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->reading = false;
            stalled = impl_->stalled;
        }
        if (!ok || stalled) {
            impl_->failed = true;
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    impl_->received += static_cast<long long>(done);
    return done;
}

bool UrlHandle::Complete() const {
    return !impl_->failed && (impl_->expected < 0 || impl_->received == impl_->expected);
}

InternetSession::InternetSession(std::string agent) : agent_(std::move(agent)) {
    native_ = ::InternetOpenA(agent_.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (native_) {
        // A server that sends nothing for this long is given up.
        DWORD timeout = StallTimeoutMs();
        ::InternetSetOptionA(native_, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        ::InternetSetOptionA(native_, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    }
}

InternetSession::~InternetSession() {
    if (native_)
        ::InternetCloseHandle(native_);
}

std::unique_ptr<UrlHandle> InternetSession::OpenUrl(const std::string& url) {
    auto impl = std::make_unique<UrlHandle::Impl>(
        ::InternetOpenUrlA(static_cast<HINTERNET>(native_), url.c_str(), nullptr, 0, 0, 0));
    HINTERNET handle = impl->url.Get();
    if (!handle)
        return nullptr;
    DWORD timeout = StallTimeoutMs(); // for the body's reads too
    ::InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    char length[32] = {};
    DWORD size = sizeof length - 1, index = 0;
    if (::HttpQueryInfoA(handle, HTTP_QUERY_CONTENT_LENGTH, length, &size, &index))
        impl->expected = std::atoll(length);
    impl->StartWatchdog();
    return std::make_unique<UrlHandle>(std::move(impl));
}

void DeleteUrlCacheEntry(const std::string& url) noexcept {
    ::DeleteUrlCacheEntryA(url.c_str());
}

} // namespace qm::platform
