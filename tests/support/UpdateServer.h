// An update server's folder as an admin publishes it: files.lst.bz2 and one
// .bz2 per client file, served by a real HTTP server on 127.0.0.1.
#pragma once

#include "engine/content/Md5.h"
#include "engine/content/Validator.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qm::test {

struct ListText {
    std::string rev = "1";
    std::string modHosts = "0";
    std::vector<std::string> hosts;
    std::vector<std::string> self;
    std::vector<std::string> critical;
    std::vector<std::string> normal;
};

// How the server answers a request for the rest of a file: as asked, with
// the whole file (200), with the whole file as a range from 0 (206), with a
// range that starts elsewhere. The hostile ones answer every range after
// the first: with its first byte alone, or none of it (206 "bytes S-S/LEN"
// with one byte or an empty body); with more bytes than the Content-Range
// they name; from the file's other version (SetOtherVersion) every other
// time, each with its own ETag, If-Range unheeded; or with the other
// version whole (200).
enum class RangeAnswer {
    Honour,
    Ignore,
    Whole,
    Elsewhere,
    OneByte,
    NoByte,
    Longer,
    Alternating,
    OtherWhole
};

// What goes wrong with the next requests for a file.
struct Fault {
    // 503; the body breaks off; it trickles; 429 with "Retry-After: 1".
    enum class Kind { ServerError, DropAfter, Trickle, TooMany } kind;
    size_t bytes = 0; // DropAfter: the body breaks off after this many bytes
};

class UpdateServer {
public:
    UpdateServer();

    // Puts `content` on the server as path (with "/" for "\") + ".bz2" and
    // returns its list entry "path|md5|size".
    std::string Publish(const std::string& path, const std::string& content);
    // Puts raw bytes at a server path (e.g. something that is not bzip2).
    void PutRaw(const std::string& serverPath, const std::string& bytes);
    void WriteList(const ListText& list);
    // The text WriteList puts on the server, compressed.
    static std::string TextOf(const ListText& list);
    void WriteRawList(const std::string& text);
    // Publishes `text` as the list the server's pointer names, as the
    // publisher does: files.lst.bz2, the list's zstd object, a patch to it
    // from each of the `earlier` lists, then the pointer, signed with
    // `secretKey` where one is given. The pointer's text.
    std::string WritePointedList(const std::string& text,
                                 const std::vector<std::string>& earlier = {},
                                 const std::string& secretKey = "");
    // Holds each request for the list this long before answering it.
    void DelayList(int milliseconds) { listDelayMs_ = milliseconds; }
    void SetRangeAnswer(RangeAnswer answer) { rangeAnswer_ = answer; }
    // Another version of what a server path holds, for the hostile answers.
    void SetOtherVersion(const std::string& serverPath, const std::string& bytes);
    // The next `count` requests for a server path meet `fault`.
    void FailNext(const std::string& serverPath, int count, Fault fault);
    // Runs once, when the next request for `serverPath` arrives, before it
    // is answered.
    void OnNextRequest(const std::string& serverPath, std::function<void()> action);
    // Body bytes sent so far for a server path, and the Range headers asked.
    int64_t BytesSent(const std::string& serverPath) const;
    std::vector<std::string> RangesAsked(const std::string& serverPath) const;
    // The Cache-Control headers of the requests for a server path.
    std::vector<std::string> CacheControlAsked(const std::string& serverPath) const;
    // The targets (path and query) of the requests for a server path.
    std::vector<std::string> TargetsAsked(const std::string& serverPath) const;
    // Answers 503 to a request while `count` others are being answered, as
    // a server that allows a player so many connections; 0: no limit.
    void LimitConnections(int count) { connectionLimit_ = count; }
    // The most requests it answered at once so far.
    int MostAtOnce() const { return mostAtOnce_; }

    HttpServer& Http() { return http_; }
    // The base URL, ending with "/".
    std::string Url() const { return http_.Url("/"); }
    const TempDir& Folder() const { return folder_; }

private:
    void Answer(const httplib::Request& req, httplib::Response& res);

    std::atomic<int> listDelayMs_{0};
    std::atomic<int> connectionLimit_{0};
    std::atomic<int> atOnce_{0};
    std::atomic<int> mostAtOnce_{0};
    std::map<std::string, std::vector<std::string>> cacheControl_;
    std::map<std::string, std::vector<std::string>> targets_;
    std::atomic<RangeAnswer> rangeAnswer_{RangeAnswer::Honour};
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<int, Fault>> faults_;
    std::map<std::string, std::function<void()>> actions_;
    std::map<std::string, int64_t> sent_;
    std::map<std::string, std::string> otherVersions_;
    int answered_ = 0; // requests for a range after the first
    std::map<std::string, std::vector<std::string>> ranges_;
    TempDir folder_;
    HttpServer http_;
};

using qm::Md5Hex;

} // namespace qm::test
