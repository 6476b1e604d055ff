// An HTTP client shaped like the Windows internet functions: a session, a
// URL that opens (its response headers are in) or does not, and blocking
// reads of the body.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qm::platform {

// A transfer that receives no byte for this long is given up.
inline constexpr int kStallTimeoutSeconds = 60;

// Shortens the stall timeout for the tests of this library; 0 restores it.
void SetStallTimeoutForTesting(int seconds);
// The stall timeout in force.
int StallTimeoutSeconds();

class UrlHandle {
public:
    struct Impl;
    explicit UrlHandle(std::unique_ptr<Impl> impl);
    ~UrlHandle();
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    // Fills the buffer unless the body ends first; 0 once it has ended, also
    // when the transfer broke off.
    size_t Read(void* buffer, size_t count);
    // After Read gave 0: whether the body arrived whole.
    bool Complete() const;

private:
    std::unique_ptr<Impl> impl_;
};

class InternetSession {
public:
    // The agent is sent as the user agent of every request. The system's
    // proxy settings apply.
    explicit InternetSession(std::string agent);
    ~InternetSession();
    InternetSession(const InternetSession&) = delete;
    InternetSession& operator=(const InternetSession&) = delete;

    // A plain GET, following redirects. Nothing when the URL does not open:
    // malformed, host not found, connection refused, no response. Any
    // response counts as opened, whatever its status.
    std::unique_ptr<UrlHandle> OpenUrl(const std::string& url);

private:
    std::string agent_;
    void* native_ = nullptr;
};

// Drops the URL from the system's internet cache, if it keeps one.
void DeleteUrlCacheEntry(const std::string& url) noexcept;

} // namespace qm::platform
