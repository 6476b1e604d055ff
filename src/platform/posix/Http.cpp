// The internet session over libcurl's multi interface, turned into blocking
// pull reads: the write callback keeps one chunk and pauses the transfer
// until Read has taken it, so memory stays at one receive buffer. The multi
// handle outlives each URL, and with it the connections it keeps alive.
#include "platform/Http.h"

#include "common/Errors.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>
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

// A header's value: after its name and colon, without the blanks and the
// line's end around it.
std::string HeaderValue(const char* data, size_t length, size_t nameLength) {
    std::string value(data + nameLength, length - nameLength);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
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

// The sockets of a session's connections, open or kept alive. libcurl
// names a transfer's socket only once it is done, so what waits for the
// body is asked of all of them: a session serves one URL at a time, and a
// connection kept idle has nothing queued.
using Sockets = std::vector<curl_socket_t>;

int NoteSocket(void* user, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN)
        static_cast<Sockets*>(user)->push_back(socket);
    return CURL_SOCKOPT_OK;
}

int CloseSocket(void* user, curl_socket_t socket) {
    Sockets& open = *static_cast<Sockets*>(user);
    open.erase(std::remove(open.begin(), open.end(), socket), open.end());
    return ::close(socket);
}

size_t Queued(const Sockets& sockets) {
    size_t queued = 0;
    for (const curl_socket_t socket : sockets) {
        int bytes = 0;
        if (::ioctl(socket, FIONREAD, &bytes) == 0 && bytes > 0)
            queued += static_cast<size_t>(bytes);
    }
    return queued;
}

bool IsHttps(const std::string& url) {
    return HasPrefixNoCase(url.data(), url.size(), "https:");
}

} // namespace

struct InternetSession::Impl {
    Sockets sockets; // outlives the multi handle, which closes the last of them
    MultiHandle multi{curl_multi_init()};
};

struct UrlHandle::Impl {
    Impl(CURLM* sessionMulti, const Sockets& sessionSockets, const StopFlag* cancelFlag,
         const Clock& clock)
        : multi(sessionMulti), sockets(sessionSockets), cancel(cancelFlag), watch(clock) {}
    ~Impl() {
        if (added)
            curl_multi_remove_handle(multi, easy.get());
    }

    EasyHandle easy{curl_easy_init()};
    CURLM* multi;           // the session's
    const Sockets& sockets; // the session's
    const StopFlag* cancel;
    bool cancelled = false;
    bool added = false;
    char error[CURL_ERROR_SIZE] = {};
    std::vector<char> chunk; // received, not yet read
    size_t chunkPos = 0;
    bool paused = false;
    size_t pausedBytes = 0;    // what libcurl keeps while paused, handed on when resumed
    bool finalHeaders = false; // the headers of the response whose body we keep
    bool sawLocation = false;
    bool https = false;
    bool redirectedAway = false; // a Location of a scheme we do not follow
    ContentRange range;
    std::string etag, lastModified;
    int retryAfter = -1;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers{nullptr, curl_slist_free_all};
    bool finished = false;
    bool stalled = false;
    bool answered = false; // a byte of the headers came
    CURLcode result = CURLE_OK;
    StallWatch watch;

    bool ChunkEmpty() const { return chunkPos == chunk.size(); }

    long ResponseCode() const {
        long code = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        Impl& self = *static_cast<Impl*>(user);
        const size_t length = size * count;
        self.watch.Received(length);
        self.answered = true;
        if (HasPrefixNoCase(data, length, "HTTP/")) {
            self.sawLocation = false;
            self.range = {};
            self.etag.clear();
            self.lastModified.clear();
            self.retryAfter = -1;
        } else if (HasPrefixNoCase(data, length, "Location:")) {
            self.sawLocation = true;
            std::string target(data + 9, length - 9);
            target.erase(0, target.find_first_not_of(" \t"));
            const bool https = HasPrefixNoCase(target.data(), target.size(), "https:");
            const bool relative = target.find("://") == std::string::npos;
            if (self.https && !https && !relative)
                self.redirectedAway = true;
        } else if (HasPrefixNoCase(data, length, "Content-Range:")) {
            self.range = ParseContentRange(HeaderValue(data, length, 14));
        } else if (HasPrefixNoCase(data, length, "ETag:")) {
            self.etag = HeaderValue(data, length, 5);
        } else if (HasPrefixNoCase(data, length, "Last-Modified:")) {
            self.lastModified = HeaderValue(data, length, 14);
        } else if (HasPrefixNoCase(data, length, "Retry-After:")) {
            self.retryAfter = ParseRetryAfter(std::string(data + 12, length - 12));
        } else if (length <= 2 && (data[0] == '\r' || data[0] == '\n')) {
            const long code = self.ResponseCode();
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
        if (!self.ChunkEmpty()) {
            self.paused = true;
            self.pausedBytes = size * count;
            return CURL_WRITEFUNC_PAUSE;
        }
        self.watch.Received(size * count);
        self.chunk.assign(data, data + size * count);
        self.chunkPos = 0;
        return size * count;
    }

    // One round of the transfer: moves what the sockets have, or waits a
    // little for them. A transfer that stalls is given up (one paused by us
    // does not get here: its reader is what keeps it waiting).
    void Pump() {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                finished = true;
                result = message->data.result;
            }
        }
        if (finished || !ChunkEmpty() || paused)
            return;
        if (cancel && cancel->Stopped()) {
            finished = true;
            cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            return;
        }
        if (watch.Stalled()) {
            finished = true;
            stalled = true;
            result = CURLE_OPERATION_TIMEDOUT;
            return;
        }
        curl_multi_poll(multi, nullptr, 0, std::min(watch.PollMilliseconds(), 100), nullptr);
    }

    std::string Failure() const {
        if (cancelled)
            return "cancelled";
        if (redirectedAway)
            return "redirected from https to another scheme";
        if (stalled)
            return StalledText(answered);
        if (result == CURLE_OK)
            return "";
        return error[0] ? std::string(error) : std::string(curl_easy_strerror(result));
    }
};

UrlHandle::UrlHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UrlHandle::~UrlHandle() = default;

int UrlHandle::Status() const {
    return static_cast<int>(impl_->ResponseCode());
}

int64_t UrlHandle::ContentLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(impl_->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
        CURLE_OK)
        return -1;
    return length;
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

size_t UrlHandle::Read(void* buffer, size_t count) {
    Impl& t = *impl_;
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    t.watch.ReadStarts();
    while (done < count) {
        if (t.ChunkEmpty()) {
            if (t.paused) {
                t.paused = false;
                t.pausedBytes = 0;
                t.chunk.clear();
                t.chunkPos = 0;
                t.watch.Resume();
                curl_easy_pause(t.easy.get(), CURLPAUSE_CONT); // may refill the chunk at once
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
    t.watch.ReadEnded();
    return done;
}

// The chunk in hand, what libcurl keeps while paused, and what the kernel
// holds for the session's sockets.
size_t UrlHandle::Waiting() {
    const Impl& t = *impl_;
    return t.chunk.size() - t.chunkPos + (t.paused ? t.pausedBytes : 0) +
           (t.finished ? 0 : Queued(t.sockets));
}

bool UrlHandle::Complete() const {
    return impl_->finished && impl_->result == CURLE_OK && impl_->ChunkEmpty() && !impl_->paused;
}

std::string UrlHandle::Failure() const {
    return impl_->Failure();
}

InternetSession::InternetSession(std::string agent, const Clock& clock)
    : agent_(std::move(agent)), clock_(clock), impl_((GlobalInit(), std::make_unique<Impl>())) {}

InternetSession::~InternetSession() = default;

std::unique_ptr<UrlHandle> InternetSession::OpenUrl(const std::string& url, const UrlAsk& ask) {
    lastFailure_.clear();
    lastFailurePermanent_ = false;
    if (!impl_->multi) {
        lastFailure_ = "the HTTP client could not start";
        return nullptr;
    }
    auto t = std::make_unique<UrlHandle::Impl>(impl_->multi.get(), impl_->sockets, cancel_, clock_);
    if (!t->easy) {
        lastFailure_ = "the HTTP client could not start";
        return nullptr;
    }
    t->https = IsHttps(url);
    const std::string escaped = EscapeSpaces(url);
    CURL* e = t->easy.get();
    SetOption(e, CURLOPT_URL, escaped.c_str());
    SetOption(e, CURLOPT_USERAGENT, agent_.c_str());
    SetOption(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https down to plain http: that would hand the rest of the
    // transfer to whoever sits on the path.
    SetOption(e, CURLOPT_REDIR_PROTOCOLS_STR, t->https ? "https" : "http,https");
    SetOption(e, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(e, CURLOPT_MAXREDIRS, 10L);
    SetOption(e, CURLOPT_NOSIGNAL, 1L);
    SetOption(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kStallTimeoutSeconds));
    // libcurl's smallest buffer is 1 KiB.
    SetOption(e, CURLOPT_BUFFERSIZE,
              holdAhead_ > 0 ? static_cast<long>(std::max(holdAhead_, 1024)) : 256L * 1024);
    SetOption(e, CURLOPT_SOCKOPTFUNCTION, &NoteSocket);
    SetOption(e, CURLOPT_SOCKOPTDATA, &impl_->sockets);
    SetOption(e, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    SetOption(e, CURLOPT_CLOSESOCKETDATA, &impl_->sockets);
    SetOption(e, CURLOPT_ERRORBUFFER, t->error);
    SetOption(e, CURLOPT_HEADERFUNCTION, &UrlHandle::Impl::OnHeader);
    SetOption(e, CURLOPT_HEADERDATA, t.get());
    SetOption(e, CURLOPT_WRITEFUNCTION, &UrlHandle::Impl::OnBody);
    SetOption(e, CURLOPT_WRITEDATA, t.get());
    // A plain Range header: the answer (206, or 200 with the whole body) is
    // ours to judge, not the client's.
    const bool ranged = ask.from > 0 || ask.upTo >= 0;
    const std::string range =
        std::to_string(ask.from) + "-" + (ask.upTo >= 0 ? std::to_string(ask.upTo - 1) : "");
    if (ranged)
        SetOption(e, CURLOPT_RANGE, range.c_str());
    std::vector<std::string> headers;
    if (ranged && !ask.ifRange.empty())
        headers.push_back("If-Range: " + ask.ifRange);
    // Every cache on the way revalidates with the origin (an HTTP/1.0 one
    // hears the Pragma).
    if (ask.fresh)
        headers.insert(headers.end(), {"Cache-Control: no-cache", "Pragma: no-cache"});
    for (const std::string& header : headers)
        t->headers.reset(curl_slist_append(t->headers.release(), header.c_str()));
    if (!headers.empty())
        SetOption(e, CURLOPT_HTTPHEADER, t->headers.get());
    if (curl_multi_add_handle(t->multi, e) != CURLM_OK) {
        lastFailure_ = "the HTTP client could not start";
        return nullptr;
    }
    t->added = true;
    while (!t->finalHeaders && !t->finished)
        t->Pump();
    // An empty body that ended well has opened too, whatever its headers.
    if (!t->finalHeaders && !(t->finished && t->result == CURLE_OK)) {
        lastFailure_ = t->Failure();
        if (lastFailure_.empty())
            lastFailure_ = "no response";
        // The same answer on every try: not worth another.
        lastFailurePermanent_ = t->redirectedAway || t->result == CURLE_UNSUPPORTED_PROTOCOL ||
                                t->result == CURLE_URL_MALFORMAT ||
                                t->result == CURLE_TOO_MANY_REDIRECTS;
        return nullptr;
    }
    return std::make_unique<UrlHandle>(std::move(t));
}

void DeleteUrlCacheEntry(const std::string& /*url*/) noexcept {
    // libcurl keeps no cache between transfers.
}

} // namespace qm::platform
