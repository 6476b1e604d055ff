// The internet session over WinInet, as the update run has always used it.
#include "platform/Http.h"

#include <atomic>
#include <cstdlib>
#include <windows.h>
#include <wininet.h>

namespace qm::platform {

namespace {

std::atomic<int> stallTimeoutForTesting{0};

DWORD StallTimeoutMs() {
    const int seconds = stallTimeoutForTesting.load();
    return static_cast<DWORD>((seconds > 0 ? seconds : kStallTimeoutSeconds) * 1000);
}

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_)
            ::InternetCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET Get() const { return handle_; }

private:
    HINTERNET handle_;
};

} // namespace

struct UrlHandle::Impl {
    std::unique_ptr<InternetHandle> url;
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
        if (!::InternetReadFile(impl_->url->Get(), out + done, static_cast<DWORD>(count - done),
                                &got)) {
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
    HINTERNET handle =
        ::InternetOpenUrlA(static_cast<HINTERNET>(native_), url.c_str(), nullptr, 0, 0, 0);
    if (!handle)
        return nullptr;
    auto impl = std::make_unique<UrlHandle::Impl>();
    impl->url = std::make_unique<InternetHandle>(handle);
    char length[32] = {};
    DWORD size = sizeof length - 1, index = 0;
    if (::HttpQueryInfoA(handle, HTTP_QUERY_CONTENT_LENGTH, length, &size, &index))
        impl->expected = std::atoll(length);
    return std::make_unique<UrlHandle>(std::move(impl));
}

void DeleteUrlCacheEntry(const std::string& url) noexcept {
    ::DeleteUrlCacheEntryA(url.c_str());
}

void SetStallTimeoutForTesting(int seconds) {
    stallTimeoutForTesting.store(seconds);
}

} // namespace qm::platform
