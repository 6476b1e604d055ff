/*
 * Serves a temporary folder over HTTP to tests and misbehaves on demand. The publishing methods
 * all write into that folder through PutRaw. A request for anything outside /broken/ goes to
 * Answer, which records its headers, runs a one-shot action, uses up a scheduled fault, and picks
 * status, range and body from the current settings. Requests are handled while the test's own
 * thread changes settings and reads records, so mutex_ guards the maps and the single settings are
 * atomics. The maps are keyed by the path without its leading slash, such as "files.lst.bz2", the
 * form PutRaw takes too.
 */
#include "support/UpdateServer.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/content/Md5.h"
#include "engine/content/Validator.h"
#include "engine/list/ListPointer.h"
#include "engine/list/ListSignature.h"
#include "engine/list/UpdateList.h"
#include "platform/Signatures.h"
#include "support/Compress.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace qm::test {

namespace fs = std::filesystem;

// Routes are tried in the order they were registered, so /broken/ has to come before the pattern
// that matches every path. The server starts last, once the routes and the delay hook are in
// place.
UpdateServer::UpdateServer() {
    // A file whose transfer breaks off half-way.
    http_.Routes().Get(R"(/broken/.*)", [](const httplib::Request&, httplib::Response& res) {
        // Promises 100000 bytes and sends four: the second call comes with offset 4 and returns
        // false, which cuts the connection.
        res.set_content_provider(100000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0)
                                         return false;
                                     sink.write("BZh9", 4);
                                     return true;
                                 });
    });
    http_.Routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        Answer(req, res);
    });
    http_.OnRequest([this](const httplib::Request& req) {
        // req.path still has its leading slash here, unlike the keys used in Answer, and holds no
        // query, so a list asked for with a query is delayed too.
        if (req.path == "/files.lst.bz2" && listDelayMs_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(listDelayMs_.load()));
    });
    http_.Start();
}

// The published folder, answered by hand so that ranges and faults are ours
// to decide (the server library would apply a Range on its own).
void UpdateServer::Answer(const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path.substr(1);
    const fs::path file = folder_.Path() / path;
    std::function<void()> action;
    std::optional<Fault> fault;
    {
        std::lock_guard lock(mutex_);
        if (req.has_header("Range"))
            ranges_[path].push_back(req.get_header_value("Range"));
        cacheControl_[path].push_back(req.get_header_value("Cache-Control"));
        targets_[path].push_back(req.target);
        // Taken out and erased under the lock, so that of two requests arriving together only one
        // runs it.
        if (auto it = actions_.find(path); it != actions_.end()) {
            action = std::move(it->second);
            actions_.erase(it);
        }
        // The count goes down on any request for the path, even one that then ends in 404.
        if (auto it = faults_.find(path); it != faults_.end() && it->second.first > 0) {
            --it->second.first;
            fault = it->second.second;
        }
    }
    // Runs with mutex_ released, since an action that calls SetOtherVersion or FailNext would
    // otherwise deadlock. It runs before the file is looked up, so it can still replace what this
    // very request receives.
    if (action)
        action();
    // The library has parsed the Range header into this list and would cut the body by it after
    // the handler. The header text stays and is read below.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
        res.status = 404;
        res.set_content("<html>404 Not Found</html>", "text/html");
        return;
    }
    // This fault and the next return before atOnce_ is raised, so neither has to lower it.
    if (fault && fault->kind == Fault::Kind::ServerError) {
        res.status = 503;
        res.set_content("<html>503</html>", "text/html");
        return;
    }
    if (fault && fault->kind == Fault::Kind::TooMany) {
        res.status = 429;
        res.set_header("Retry-After", "1");
        res.set_content("<html>429</html>", "text/html");
        return;
    }
    // Counted while the body goes out: a connection that has been answered
    // and waits idle for its next request does not count, as with nginx.
    const int now = ++atOnce_;
    // The number includes this request: with a limit of 2, the third at once sees 3 and is turned
    // away.
    if (connectionLimit_ > 0 && now > connectionLimit_) {
        // A return after the increment must lower atOnce_ itself; once the content provider is
        // set, its release callback does so, whether or not the transfer succeeded.
        --atOnce_;
        res.status = 503;
        res.set_content("<html>503: too many connections</html>", "text/html");
        return;
    }
    // Raises the maximum without a lock: a failed exchange reloads most, and the loop ends when
    // most has reached now.
    for (int most = mostAtOnce_; now > most && !mostAtOnce_.compare_exchange_weak(most, now);) {
    }
    // Shared with the provider below, which runs after this method has returned.
    auto body = std::make_shared<std::string>(ReadBytes(file));
    const std::string range = req.get_header_value("Range");
    const RangeAnswer answer = rangeAnswer_;
    // True for a range that starts past byte 0: "bytes=500-" gives true, "bytes=0-99" false.
    const bool later = range.rfind("bytes=", 0) == 0 && std::stoull(range.substr(6)) > 0;
    std::string other;
    {
        std::lock_guard lock(mutex_);
        if (auto it = otherVersions_.find(path); it != otherVersions_.end())
            other = it->second;
        // One counter serves all paths and moves only for later ranges in this mode: the first and
        // third such request get the other version, the second and fourth the file.
        if (later && answer == RangeAnswer::Alternating && ++answered_ % 2 == 1 && !other.empty())
            *body = other;
    }
    const bool otherWhole = later && answer == RangeAnswer::OtherWhole && !other.empty();
    if (otherWhole)
        *body = other;
    // Names this version of the body, as a server's ETag does.
    const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(*body)) + "\"";
    res.set_header("ETag", etag);
    size_t from = 0, end = body->size(); // the bytes [from, end) go out
    const bool heeded = answer != RangeAnswer::Alternating;
    // An If-Range that names another version voids the range, and the whole body goes out.
    // Alternating skips this check, so it can continue a download with bytes of a different
    // version.
    const bool sameBody =
        !heeded || !req.has_header("If-Range") || req.get_header_value("If-Range") == etag;
    if (range.rfind("bytes=", 0) == 0 && answer != RangeAnswer::Ignore && !otherWhole && sameBody) {
        const size_t asked = std::stoul(range.substr(6));
        const size_t dash = range.find('-');
        if (asked >= body->size() && dash + 1 < range.size()) { // bytes=a-b past the end
            --atOnce_;
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
            return;
        }
        // A range from byte 0 is honoured in every mode that gets here, so a download's first
        // request succeeds.
        const bool honoured = answer == RangeAnswer::Honour || answer == RangeAnswer::Longer ||
                              answer == RangeAnswer::Alternating ||
                              answer == RangeAnswer::OtherWhole || !later;
        // The header's last byte is inclusive and end is not: "bytes=0-99" gives 100, capped at
        // the body's size.
        if (honoured && dash + 1 < range.size())
            end = std::min<size_t>(body->size(), std::stoull(range.substr(dash + 1)) + 1);
        // For "bytes=600-" of 1000 bytes, an honoured range starts at 600, Elsewhere at 300 and
        // Whole at 0.
        from = honoured || answer == RangeAnswer::OneByte || answer == RangeAnswer::NoByte
                   ? std::min(asked, body->size())
               : answer == RangeAnswer::Elsewhere ? std::min(asked, body->size()) / 2
                                                  : 0;
        res.status = 206;
        if (later && (answer == RangeAnswer::OneByte || answer == RangeAnswer::NoByte)) {
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(from) + "/" +
                                                std::to_string(body->size()));
            end = from + (answer == RangeAnswer::OneByte ? 1 : 0);
        } else {
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(end - 1) + "/" +
                                                std::to_string(body->size()));
        }
        // Done after Content-Range is set, so the header keeps the shorter range: for "bytes=600-"
        // of 1000 it names 600-999, while 1400 bytes go out.
        if (later && answer == RangeAnswer::Longer) {
            // The named range, then bytes it does not name.
            *body = body->substr(0, end) + std::string(1000, 'x') + body->substr(end);
            end += 1000;
        }
    }
    const size_t length = end - from;
    // Counted from the start of this answer's body, not of the file. The full length is still
    // promised, so the client can tell that the body is short.
    const size_t dropAt = fault && fault->kind == Fault::Kind::DropAfter ? fault->bytes : length;
    const bool trickle = fault && fault->kind == Fault::Kind::Trickle;
    res.set_content_provider(
        length, "application/octet-stream",
        [this, body, from, length, dropAt, trickle, path](size_t offset, size_t,
                                                          httplib::DataSink& sink) {
            if (offset >= dropAt)
                return false; // the connection breaks
            // Stops exactly at the break: with dropAt 100000 the pieces are 65536 and 34464 bytes,
            // and the next call fails.
            size_t piece = std::min<size_t>(64 * 1024, std::min(dropAt, length) - offset);
            if (trickle) {
                // At most 100 bytes every 200 ms, about 500 bytes a second.
                piece = std::min<size_t>(piece, 100);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            {
                std::lock_guard lock(mutex_);
                // Counted before the write, so a client that has received bytes finds them in
                // BytesSent already.
                sent_[path] += static_cast<int64_t>(piece);
            }
            return sink.write(body->data() + from + offset, piece);
        },
        [this](bool) { --atOnce_; });
}

// The bytes go out as they stand, so they must be in the served, compressed form. Answer treats an
// empty string as no other version.
void UpdateServer::SetOtherVersion(const std::string& serverPath, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    otherVersions_[serverPath] = bytes;
}

// Replaces what is left of an earlier schedule for the path instead of adding to it; a count of 0
// cancels it.
void UpdateServer::FailNext(const std::string& serverPath, int count, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.insert_or_assign(serverPath, std::make_pair(count, fault));
}

void UpdateServer::OnNextRequest(const std::string& serverPath, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_[serverPath] = std::move(action);
}

// Counts bodies sent by Answer's provider only; error pages and /broken/ are not in it.
int64_t UpdateServer::BytesSent(const std::string& serverPath) const {
    std::lock_guard lock(mutex_);
    auto it = sent_.find(serverPath);
    return it == sent_.end() ? 0 : it->second;
}

// One entry per request, an empty string where the header was absent. A copy is returned because
// requests may append meanwhile.
std::vector<std::string> UpdateServer::CacheControlAsked(const std::string& serverPath) const {
    std::lock_guard lock(mutex_);
    auto it = cacheControl_.find(serverPath);
    return it == cacheControl_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> UpdateServer::TargetsAsked(const std::string& serverPath) const {
    std::lock_guard lock(mutex_);
    auto it = targets_.find(serverPath);
    return it == targets_.end() ? std::vector<std::string>{} : it->second;
}

// Requests without a Range header leave no entry, so positions here need not match those in
// TargetsAsked.
std::vector<std::string> UpdateServer::RangesAsked(const std::string& serverPath) const {
    std::lock_guard lock(mutex_);
    auto it = ranges_.find(serverPath);
    return it == ranges_.end() ? std::vector<std::string>{} : it->second;
}

std::string UpdateServer::Publish(const std::string& path, const std::string& content) {
    const std::string compressed = Bzip2(content);
    PutRaw(ReplaceAll(path, "\\", "/") + ".bz2", compressed);
    // The digest is of the unpacked content, the size that of the compressed file.
    return path + "|" + Md5Hex(content) + "|" + std::to_string(compressed.size());
}

void UpdateServer::PutRaw(const std::string& serverPath, const std::string& bytes) {
    const fs::path file = folder_.Path() / serverPath;
    fs::create_directories(file.parent_path());
    WriteBytes(file, bytes);
}

// A section without lines still gets its opening and closing tags.
std::string UpdateServer::TextOf(const ListText& list) {
    auto section = [](const std::string& name, const std::vector<std::string>& lines) {
        std::string text = "[" + name + "]\r\n";
        for (const std::string& line : lines)
            text += line + "\r\n";
        return text + "[/" + name + "]\r\n";
    };
    return section("settings", {"Rev|" + list.rev, "ModHosts|" + list.modHosts}) +
           section("hosts", list.hosts) + section("self", list.self) +
           section("files_critical", list.critical) + section("files_normal", list.normal);
}

void UpdateServer::WriteList(const ListText& list) {
    WriteRawList(TextOf(list));
}

void UpdateServer::WriteRawList(const std::string& text) {
    PutRaw("files.lst.bz2", Bzip2(text));
}

std::string UpdateServer::WritePointedList(const std::string& text,
                                           const std::vector<std::string>& earlier,
                                           const std::string& secretKey) {
    WriteRawList(text);
    ListPointer pointer;
    // Read back from the text itself, so pointer and list agree on the revision.
    pointer.revision = StrToInt(TListFile::FromText(text).GetValue("settings", "Rev"));
    pointer.listSha256 = platform::Sha256Hex(text.data(), text.size());
    const std::string object = Zstd(text, "", 19);
    PutRaw(ListObjectPath(pointer.listSha256), object);
    // The digest above is of the plain text, but this size is that of the compressed object.
    pointer.listSize = static_cast<int64_t>(object.size());
    for (const std::string& base : earlier) {
        const std::string baseSha = platform::Sha256Hex(base.data(), base.size());
        const std::string patch = Zstd(text, base);
        PutRaw(ListPatchPath(baseSha, pointer.listSha256), patch);
        pointer.patches.push_back({baseSha, static_cast<int64_t>(patch.size())});
    }
    std::string pointerText = pointer.Format();
    // Signs the text as it stands here, so nothing before the signature may change afterwards.
    if (!secretKey.empty())
        pointerText += SignatureSection(pointerText, secretKey, "\r\n");
    PutRaw(kPointerFile, pointerText);
    return pointerText;
}

} // namespace qm::test
