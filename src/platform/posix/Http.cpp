// The internet session over libcurl's multi interface, turned into blocking
// pull reads: the write callback keeps one chunk and pauses the transfer
// until Read has taken it, so memory stays at one receive buffer.
#include "platform/Http.h"

#include "common/Errors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <strings.h>
#include <vector>

namespace qm::platform {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The Windows internet functions send a URL's blanks as %20 and pass every
// other byte as it stands; libcurl refuses blanks.
std::string EscapeSpaces(const std::string& url) {
    std::string escaped;
    escaped.reserve(url.size());
    for (char c : url)
        escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    return escaped;
}

bool HasPrefixNoCase(const char* data, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && ::strncasecmp(data, prefix, n) == 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Every option is checked: a transfer that could not be restricted as asked
// (protocols, redirects, timeouts) must not run at all.
template <typename Value> void SetOption(CURL* easy, CURLoption option, Value value) {
    if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
        throw Exception(std::string("The HTTP client refused an option: ") +
                        curl_easy_strerror(code));
}

} // namespace

struct UrlHandle::Impl {
    EasyHandle easyHandle{curl_easy_init()};
    MultiHandle multiHandle{curl_multi_init()};
    CURL* easy = easyHandle.get();
    CURLM* multi = multiHandle.get();
    bool added = false;
    std::vector<char> chunk; // received, not yet read
    size_t chunkPos = 0;
    bool paused = false;
    bool finalHeaders = false; // the headers of the response whose body we keep
    bool sawLocation = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();

    ~Impl() {
        if (added)
            curl_multi_remove_handle(multi, easy);
    }

    bool ChunkEmpty() const { return chunkPos == chunk.size(); }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        Impl& self = *static_cast<Impl*>(user);
        const size_t length = size * count;
        self.lastByte = std::chrono::steady_clock::now();
        if (HasPrefixNoCase(data, length, "HTTP/"))
            self.sawLocation = false;
        else if (HasPrefixNoCase(data, length, "Location:"))
            self.sawLocation = true;
        else if (length <= 2 && (data[0] == '\r' || data[0] == '\n')) {
            long code = 0;
            curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &code);
            const bool followed = self.sawLocation && (code == 301 || code == 302 || code == 303 ||
                                                       code == 307 || code == 308);
            if (code >= 200 && !followed)
                self.finalHeaders = true;
        }
        return length;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        Impl& self = *static_cast<Impl*>(user);
        self.finalHeaders = true;
        self.lastByte = std::chrono::steady_clock::now();
        if (!self.ChunkEmpty()) {
            self.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self.chunk.assign(data, data + size * count);
        self.chunkPos = 0;
        return size * count;
    }

    // One round of the transfer: moves what the sockets have, or waits a
    // little for them. A transfer that has received nothing for the stall
    // timeout is given up (a transfer paused by us does not get here).
    void Pump() {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
        if (finished || !ChunkEmpty() || paused)
            return;
        using namespace std::chrono;
        const auto quiet = steady_clock::now() - lastByte;
        const auto limit = seconds(StallTimeoutSeconds());
        if (quiet >= limit) {
            finished = true;
            result = CURLE_OPERATION_TIMEDOUT;
            return;
        }
        const auto wait = std::min(duration_cast<milliseconds>(limit - quiet) + milliseconds(1),
                                   milliseconds(1000));
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
};

UrlHandle::UrlHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UrlHandle::~UrlHandle() = default;

size_t UrlHandle::Read(void* buffer, size_t count) {
    Impl& t = *impl_;
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (t.ChunkEmpty()) {
            if (t.paused) {
                t.paused = false;
                t.chunk.clear();
                t.chunkPos = 0;
                curl_easy_pause(t.easy, CURLPAUSE_CONT); // may refill the chunk at once
                continue;
            }
            if (t.finished)
                break;
            t.Pump();
            continue;
        }
        size_t take = std::min(count - done, t.chunk.size() - t.chunkPos);
        std::memcpy(out + done, t.chunk.data() + t.chunkPos, take);
        t.chunkPos += take;
        done += take;
    }
    return done;
}

bool UrlHandle::Complete() const {
    return impl_->finished && impl_->result == CURLE_OK && impl_->ChunkEmpty() && !impl_->paused;
}

InternetSession::InternetSession(std::string agent) : agent_(std::move(agent)) {
    GlobalInit();
}

InternetSession::~InternetSession() = default;

std::unique_ptr<UrlHandle> InternetSession::OpenUrl(const std::string& url) {
    auto t = std::make_unique<UrlHandle::Impl>();
    if (!t->easy || !t->multi)
        return nullptr;
    const std::string escaped = EscapeSpaces(url);
    CURL* e = t->easy;
    SetOption(e, CURLOPT_URL, escaped.c_str());
    SetOption(e, CURLOPT_USERAGENT, agent_.c_str());
    SetOption(e, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(e, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(e, CURLOPT_MAXREDIRS, 10L);
    SetOption(e, CURLOPT_NOSIGNAL, 1L);
    SetOption(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(StallTimeoutSeconds()));
    SetOption(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    SetOption(e, CURLOPT_HEADERFUNCTION, &UrlHandle::Impl::OnHeader);
    SetOption(e, CURLOPT_HEADERDATA, t.get());
    SetOption(e, CURLOPT_WRITEFUNCTION, &UrlHandle::Impl::OnBody);
    SetOption(e, CURLOPT_WRITEDATA, t.get());
    if (curl_multi_add_handle(t->multi, e) != CURLM_OK)
        return nullptr;
    t->added = true;
    while (!t->finalHeaders && !t->finished)
        t->Pump();
    // An empty body that ended well has opened too, whatever its headers.
    if (!t->finalHeaders && !(t->finished && t->result == CURLE_OK))
        return nullptr;
    return std::make_unique<UrlHandle>(std::move(t));
}

void DeleteUrlCacheEntry(const std::string& /*url*/) noexcept {
    // libcurl keeps no cache between transfers.
}

} // namespace qm::platform
