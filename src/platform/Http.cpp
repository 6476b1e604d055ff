// What the internet session shares on every system: the stall rules and
// the reading of headers.
#include "platform/Http.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace qm::platform {

std::string StalledText(bool answered) {
    if (!answered)
        return "the server sent no answer for " + std::to_string(kStallTimeoutSeconds) + " seconds";
    return "the transfer stalled: less than " + std::to_string(kSlowestRate) +
           " bytes a second for " + std::to_string(kStallTimeoutSeconds) + " seconds";
}

StallWatch::StallWatch(const Clock& clock)
    : clock_(clock), windowStartMs_(NowMs()), lastByteMs_(windowStartMs_) {}

int64_t StallWatch::NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(clock_.Now().time_since_epoch()).count();
}

void StallWatch::Received(size_t bytes) {
    if (bytes == 0)
        return;
    lastByteMs_ = NowMs();
    windowBytes_ += static_cast<int64_t>(bytes);
}

void StallWatch::Resume() {
    windowStartMs_ = lastByteMs_ = NowMs();
    windowBytes_ = 0;
}

void StallWatch::ReadStarts() {
    constexpr int64_t kMoment = 100;
    if (readEndMs_ >= 0 && NowMs() - readEndMs_ > kMoment)
        Resume();
}

void StallWatch::ReadEnded() {
    readEndMs_ = NowMs();
}

bool StallWatch::Stalled() {
    const int64_t now = NowMs();
    const int64_t limit = int64_t{kStallTimeoutSeconds} * 1000;
    if (now - lastByteMs_ >= limit)
        return true;
    if (now - windowStartMs_ >= limit) {
        if (windowBytes_ < kSlowestRate * kStallTimeoutSeconds)
            return true;
        windowStartMs_ = now;
        windowBytes_ = 0;
    }
    return false;
}

int StallWatch::PollMilliseconds() const {
    return std::clamp(kStallTimeoutSeconds * 1000 / 8, 10, 1000);
}

std::string StatusLine(int status) {
    static const std::pair<int, const char*> kPhrases[] = {
        {200, "OK"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {304, "Not Modified"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {410, "Gone"},
        {416, "Range Not Satisfiable"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status)
            return std::to_string(status) + " " + phrase;
    return std::to_string(status);
}

ContentRange ParseContentRange(const std::string& value) {
    ContentRange range;
    const size_t bytes = value.find("bytes");
    if (bytes == std::string::npos)
        return range;
    size_t i = value.find_first_not_of(' ', bytes + 5);
    // Digits up to 18 of them, and where they stopped: -1 for none.
    auto number = [&](int64_t& out) {
        int64_t n = 0;
        size_t digits = 0;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && digits < 18; ++i, ++digits)
            n = n * 10 + (value[i] - '0');
        if (digits > 0)
            out = n;
        return digits > 0;
    };
    int64_t start = -1, last = -1;
    if (i == std::string::npos || !number(start) || i >= value.size() || value[i] != '-')
        return range;
    range.start = start;
    ++i;
    if (!number(last) || last < start)
        return range;
    range.last = last;
    if (i >= value.size() || value[i] != '/')
        return range;
    ++i;
    int64_t whole = -1;
    if (number(whole) && whole > last)
        range.whole = whole;
    return range;
}

// A weak ETag names no bytes, so If-Range may not use it.
std::string RangeValidator(const std::string& etag, const std::string& lastModified) {
    if (!etag.empty() && etag.compare(0, 2, "W/") != 0)
        return etag;
    return lastModified;
}

int ParseRetryAfter(const std::string& value) {
    size_t i = value.find_first_not_of(" \t");
    if (i == std::string::npos)
        return -1;
    if (value[i] < '0' || value[i] > '9')
        return 60; // an HTTP date: not worth a clock of its own
    long seconds = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && seconds < 1000000; ++i)
        seconds = seconds * 10 + (value[i] - '0');
    return static_cast<int>(seconds);
}

} // namespace qm::platform
