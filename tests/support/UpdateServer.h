// An update server's folder as an admin publishes it: files.lst.bz2 and one
// .bz2 per client file, served by a real HTTP server on 127.0.0.1.
#pragma once

#include "engine/Md5Digest.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

#include <atomic>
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

class UpdateServer {
public:
    UpdateServer();

    // Puts `content` on the server as path (with "/" for "\") + ".bz2" and
    // returns its list entry "path|md5|size".
    std::string Publish(const std::string& path, const std::string& content);
    // Puts raw bytes at a server path (e.g. something that is not bzip2).
    void PutRaw(const std::string& serverPath, const std::string& bytes);
    void WriteList(const ListText& list);
    void WriteRawList(const std::string& text);
    // Holds each request for the list this long before answering it.
    void DelayList(int milliseconds) { listDelayMs_ = milliseconds; }

    HttpServer& Http() { return http_; }
    // The base URL, ending with "/".
    std::string Url() const { return http_.Url("/"); }
    const TempDir& Folder() const { return folder_; }

private:
    std::atomic<int> listDelayMs_{0};
    TempDir folder_;
    HttpServer http_;
};

using qm::Md5Hex;

} // namespace qm::test
