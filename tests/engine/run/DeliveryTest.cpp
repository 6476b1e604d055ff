// The download pass on a real line's troubles, against the in-process server
// on 127.0.0.1: connections kept alive, cuts resumed with Range requests,
// transient failures tried again, a list republished mid-run, and servers
// that lie. What crosses the wire is counted on the server's side.
#include "engine/delivery/DeliveryPipeline.h"
#include "engine/delivery/Transport.h"
#include "engine/worker/UpdateThread.h"
#include "platform/Http.h"
#include "platform/Signatures.h"
#include "support/Compress.h"
#include "support/HttpServer.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qm {
namespace {

using test::Fault;
using test::kFailed;
using test::kUpdated;
using test::ListText;
using test::RangeAnswer;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

class Delivery : public ::testing::Test {
protected:
    std::string Run(const std::string& url = "", const std::string& mirrors = "") {
        return harness_.Run([&](GFilesThread& run) {
            run.BaseDir = client_.BaseDir();
            run.UpdatesUrl = url.empty() ? server_.Url() : url;
            run.MirrorUrls = mirrors;
        });
    }
    // Some file whose name holds `name`.
    ListText Files(const std::string& name, int count) {
        ListText list;
        for (int i = 0; i < count; ++i)
            list.critical.push_back(
                server_.Publish(name + std::to_string(i) + ".dat", test::TextLike(20000 + i, i)));
        server_.WriteList(list);
        return list;
    }
    std::string Told() const {
        std::string all;
        for (const std::string& line : report_.problems)
            all += line + "\n";
        return all;
    }
    std::string Client(const std::string& path) const { return ReadBytes(client_ / path); }
    // The partial downloads kept for the next run.
    std::vector<fs::path> Partials() const {
        std::vector<fs::path> found;
        if (fs::exists(client_ / ".quillmark" / "partial"))
            for (auto& e : fs::directory_iterator(client_ / ".quillmark" / "partial"))
                found.push_back(e.path());
        return found;
    }
    // One file of `size` random bytes on the server; its entry.
    std::string BigFile(const std::string& path, size_t size) {
        const std::string entry = server_.Publish(path, test::RandomBytes(size, 7));
        ListText list;
        list.critical = {entry};
        server_.WriteList(list);
        return entry;
    }
    int64_t CompressedSize(const std::string& serverPath) const {
        return static_cast<int64_t>(fs::file_size(server_.Folder() / serverPath));
    }

    test::UpdateServer server_;
    TempDir client_;
    test::RunHarness harness_;
    test::RecordingView& view_ = harness_.view;
    test::RecordingReport& report_ = harness_.report;
};

// A server that allows a player one connection answers the others with 503;
// one that is too busy answers 429 and says when to come back. The update
// completes all the same: with fewer connections, after the pause asked for.
TEST_F(Delivery, ServersThatLimitUsAreMetWithFewerConnections) {
    Files("limited", 12);
    server_.LimitConnections(1);
    EXPECT_EQ(Run(), kUpdated) << Told();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Client("limited" + std::to_string(i) + ".dat"), test::TextLike(20000 + i, i));
    server_.LimitConnections(0);

    fs::remove_all(client_.Path());
    fs::create_directories(client_.Path());
    Files("busy", 3);
    for (int i = 0; i < 3; ++i)
        server_.FailNext("busy" + std::to_string(i) + ".dat.bz2", 1, {Fault::Kind::TooMany});
    EXPECT_EQ(Run(), kUpdated) << Told();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server_.Http().CountRequests("/busy" + std::to_string(i) + ".dat.bz2"), 2);
    EXPECT_NE(Told().find("the server answered 429 Too Many Requests; trying again (2 of 4)"),
              std::string::npos)
        << Told();
}

// What the server answered is said as it is; what would be the same on every
// try is tried once.
TEST_F(Delivery, AnswersAreNamedAndWhatCannotChangeIsTriedOnce) {
    test::HttpServer odd; // the published folder, and answers of its own
    auto& routes = odd.Routes();
    routes.Get("/proxy.dat.bz2", [](const httplib::Request&, httplib::Response& res) {
        res.status = 407;
        res.set_content("credentials please", "text/plain");
    });
    routes.Get("/ftp.dat.bz2", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1/ftp.dat.bz2");
    });
    routes.Get("/loop.dat.bz2", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop.dat.bz2");
    });
    odd.ServeFolder(server_.Folder().Path().string());
    odd.Start();
    struct Case {
        const char* file;
        const char* told;
    } cases[] = {
        {"gone.dat", "gone.dat (URLgone.dat.bz2): the server answered 404 Not Found"},
        {"proxy.dat",
         "a proxy on the way asks for credentials (407 Proxy Authentication Required)"},
        {"ftp.dat", "ftp.dat (URLftp.dat.bz2): "},
        {"loop.dat", "loop.dat (URLloop.dat.bz2): "},
    };
    for (const Case& c : cases) {
        ListText list;
        list.critical = {std::string(c.file) + "|" + test::Md5Hex("x") + "|10"};
        server_.WriteList(list);
        const int before = odd.CountRequests("/" + std::string(c.file) + ".bz2");
        EXPECT_EQ(Run(odd.Url("/")), kFailed) << c.file;
        std::string told = c.told;
        if (const size_t url = told.find("URL"); url != std::string::npos)
            told.replace(url, 3, odd.Url("/"));
        EXPECT_NE(Told().find(told), std::string::npos) << c.file << "\n" << Told();
        EXPECT_EQ(Told().find("tries"), std::string::npos) << c.file << "\n" << Told();
        if (std::string(c.file) != "loop.dat") { // one request, followed in circles
            EXPECT_EQ(odd.CountRequests("/" + std::string(c.file) + ".bz2") - before, 1) << c.file;
        }
    }
    // The list's own answer, too.
    fs::remove(server_.Folder() / "files.lst.bz2");
    EXPECT_EQ(Run(), kFailed);
    EXPECT_NE(Told().find("the list could not be fetched: files.lst.bz2 (" + server_.Url() +
                          "files.lst.bz2): the server answered 404 Not Found"),
              std::string::npos)
        << Told();
}

// A dead UpdatesUrl: the mirrors in MirrorUrls serve, in order, and the files
// come from the one that gave the list. Only the list is asked fresh of the
// caches on the way: the files' names do not change content once published
// under objects, and plain names are judged by their digests anyway.
TEST_F(Delivery, AMirrorServesWhenUpdatesUrlIsDeadAndTheListIsAskedFresh) {
    Files("m", 3);
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
    EXPECT_EQ(
        Run(dead, "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + " " + server_.Url()),
        kUpdated)
        << Told();
    EXPECT_EQ(Client("m2.dat"), test::TextLike(20002, 2));
    EXPECT_EQ(server_.CacheControlAsked("files.lst.bz2"), std::vector<std::string>{"no-cache"});
    EXPECT_EQ(server_.CacheControlAsked("m0.dat.bz2"), std::vector<std::string>{""});
    EXPECT_NE(Told().find("files.lst.bz2: "), std::string::npos) << Told(); // said it moved on
}

// Published under the names of their content too, files are fetched by
// those: names whose content never changes, which no cache can serve stale.
// An object that is not there falls back on the plain name in the same run.
TEST_F(Delivery, ObjectsAreFetchedByContentAndPlainNamesAreTheFallback) {
    std::string entries;
    for (const char* name : {"a.dat", "b.dat"}) {
        const std::string content = std::string("content of ") + name;
        const std::string entry = server_.Publish(name, content);
        const std::string sha = platform::Sha256Hex(content.data(), content.size());
        if (std::string(name) == "a.dat")
            server_.PutRaw("objects/" + sha + ".bz2", test::Bzip2(content));
        entries += sha + "|" + entry + "\r\n";
    }
    server_.WriteRawList("[settings]\r\nRev|1\r\nModHosts|0\r\nObjects|objects/\r\n[/settings]\r\n"
                         "[files_critical]\r\n" +
                         entries + "[/files_critical]\r\n");
    EXPECT_EQ(Run(), kUpdated) << Told();
    EXPECT_EQ(Client("a.dat"), "content of a.dat");
    EXPECT_EQ(Client("b.dat"), "content of b.dat");
    EXPECT_EQ(server_.Http().CountRequests("/a.dat.bz2"), 0);
    EXPECT_EQ(server_.Http().CountRequests("/b.dat.bz2"), 1);
    EXPECT_NE(Told().find("b.dat: the server answered 404 Not Found for "), std::string::npos)
        << Told();
}

// A cache that serves the previous version under a plain name is named as
// the cause.
TEST_F(Delivery, ACacheThatServesThePreviousVersionIsNamed) {
    WriteBytes(client_ / "a.dat", "version one");
    server_.Publish("a.dat", "version one"); // what the cache keeps sending
    ListText list;
    list.critical = {"a.dat|" + test::Md5Hex("version two") + "|20"};
    server_.WriteList(list);
    EXPECT_EQ(Run(), kFailed);
    EXPECT_NE(Told().find("a cache between here and the server sent the previous version of a.dat"),
              std::string::npos)
        << Told();
    EXPECT_EQ(Client("a.dat"), "version one");
}

TEST_F(Delivery, ConnectionsAreKeptAliveFromFileToFile) {
    ListText list;
    for (int i = 0; i < 40; ++i)
        list.normal.push_back(
            server_.Publish("data\\f" + std::to_string(i) + ".dat", test::TextLike(3000 + i, i)));
    server_.WriteList(list);
    EXPECT_EQ(Run(), kUpdated);
    // The pointer (this server has none), the list, and each file once.
    EXPECT_EQ(server_.Http().Requests().size(), 42u);
    // The list's connection and the pass's four, not one per file.
    EXPECT_LE(server_.Http().Connections(), 5);
    EXPECT_EQ(Client("data/f39.dat"), test::TextLike(3039, 39));
}

TEST_F(Delivery, ACutDownloadAsksOnlyForTheRest) {
    BigFile("big.dat", 400000);
    const int64_t size = CompressedSize("big.dat.bz2");
    server_.FailNext("big.dat.bz2", 1,
                     {Fault::Kind::DropAfter, static_cast<size_t>(size * 6 / 10)});
    EXPECT_EQ(Run(), kUpdated);
    EXPECT_EQ(Client("big.dat"), test::RandomBytes(400000, 7));
    EXPECT_EQ(server_.RangesAsked("big.dat.bz2"),
              std::vector<std::string>{"bytes=" + std::to_string(size * 6 / 10) + "-"});
    EXPECT_EQ(server_.BytesSent("big.dat.bz2"), size); // not one byte twice
    EXPECT_TRUE(Partials().empty());
}

TEST_F(Delivery, WhatArrivedIsKeptForTheNextRun) {
    BigFile("big.dat", 400000);
    const int64_t size = CompressedSize("big.dat.bz2");
    // Every try of this run breaks off: the pass ends, the bytes stay.
    server_.FailNext("big.dat.bz2", kFetchAttempts, {Fault::Kind::DropAfter, 50000});
    EXPECT_EQ(Run(), kFailed);
    EXPECT_FALSE(fs::exists(client_ / "big.dat"));
    ASSERT_EQ(Partials().size(), 1u);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(Partials()[0])), 4 * 50000);
    EXPECT_EQ(Run(), kUpdated);
    EXPECT_EQ(Client("big.dat"), test::RandomBytes(400000, 7));
    EXPECT_EQ(server_.BytesSent("big.dat.bz2"), size);
    EXPECT_TRUE(Partials().empty());
}

TEST_F(Delivery, AnswersToARangeRequest) {
    struct Case {
        const char* name;
        RangeAnswer answer;
        const char* firstRun;
        bool resentWhole;
    } cases[] = {
        {"206 for the rest", RangeAnswer::Honour, kUpdated, false},
        {"200 with everything: started again", RangeAnswer::Ignore, kUpdated, true},
        {"206 with everything: started again", RangeAnswer::Whole, kUpdated, true},
        {"206 for another range: refused, the bytes discarded", RangeAnswer::Elsewhere, kFailed,
         false},
    };
    for (const Case& c : cases) {
        fs::remove_all(client_.Path() / "big.dat");
        fs::remove_all(client_.Path() / ".quillmark");
        BigFile("big.dat", 300000 + static_cast<size_t>(c.answer));
        const int64_t size = CompressedSize("big.dat.bz2");
        const int64_t before = server_.BytesSent("big.dat.bz2");
        server_.SetRangeAnswer(c.answer);
        server_.FailNext("big.dat.bz2", 1, {Fault::Kind::DropAfter, 100000});
        EXPECT_EQ(Run(), c.firstRun) << c.name;
        const int64_t sent = server_.BytesSent("big.dat.bz2") - before;
        if (c.firstRun == kUpdated) {
            EXPECT_EQ(sent, c.resentWhole ? 100000 + size : size) << c.name;
        }
        EXPECT_TRUE(Partials().empty()) << c.name;
        server_.SetRangeAnswer(RangeAnswer::Honour);
        EXPECT_EQ(Run(), c.firstRun == kUpdated ? "" : kUpdated) << c.name; // and then it works
        EXPECT_EQ(Client("big.dat"), test::RandomBytes(300000 + static_cast<size_t>(c.answer), 7))
            << c.name;
    }
}

// Under a limit each body is asked for in ranges paid before they are
// asked: every range bounded, one after the other, each byte sent once; a
// small body is asked for as long as the list says it is, not a range of
// the rate (which would make a limited run of small files crawl); an
// empty body, which has no range, comes whole; a body that changes between
// two ranges comes whole again as it now is, never spliced; a server that
// ignores ranges sends the whole body in one answer.
TEST_F(Delivery, UnderALimitBodiesComeInRangesPaidAhead) {
    constexpr int64_t kRate = 512 * 1024;
    const int64_t asked = PaceFor(kRate).asked;
    auto run = [&] {
        return harness_.Run([&](GFilesThread& r) {
            r.BaseDir = client_.BaseDir();
            r.UpdatesUrl = server_.Url();
            r.MaxDownloadRate = kRate;
        });
    };
    ListText list;
    list.critical = {server_.Publish("big.dat", test::RandomBytes(200000, 5)),
                     server_.Publish("empty.dat", ""),
                     server_.Publish("small.dat", test::RandomBytes(1000, 5))};
    server_.WriteList(list);
    const int64_t size = CompressedSize("big.dat.bz2");
    ASSERT_EQ(run(), kUpdated) << Told();
    EXPECT_EQ(Client("big.dat"), test::RandomBytes(200000, 5));
    EXPECT_EQ(Client("empty.dat"), "");
    EXPECT_EQ(
        server_.RangesAsked("small.dat.bz2"),
        std::vector<std::string>{"bytes=0-" + std::to_string(CompressedSize("small.dat.bz2") - 1)});
    // One after the other from the first byte to the last, each at least
    // the shortest range (the last aside) and at most a sixth of a second.
    int64_t at = 0;
    const std::vector<std::string> ranges = server_.RangesAsked("big.dat.bz2");
    for (size_t i = 0; i < ranges.size(); ++i) {
        long long first = -1, last = -1;
        ASSERT_EQ(std::sscanf(ranges[i].c_str(), "bytes=%lld-%lld", &first, &last), 2) << ranges[i];
        EXPECT_EQ(first, at) << ranges[i];
        EXPECT_LE(last - first + 1, kRate / 6) << ranges[i];
        if (last + 1 < size) {
            EXPECT_GE(last - first + 1, asked) << ranges[i];
        }
        at = std::min<int64_t>(last + 1, size);
    }
    EXPECT_EQ(at, size);
    EXPECT_EQ(server_.BytesSent("big.dat.bz2"), size);

    // Republished as the second range is asked for.
    fs::remove_all(client_.Path() / "big.dat");
    list.critical = {server_.Publish("big.dat", test::RandomBytes(200000, 6))};
    server_.WriteList(list);
    server_.OnNextRequest("big.dat.bz2", [this] {
        server_.OnNextRequest("big.dat.bz2", [this] {
            ListText changed;
            changed.critical = {server_.Publish("big.dat", test::RandomBytes(200000, 8))};
            server_.WriteList(changed);
        });
    });
    EXPECT_EQ(run(), kUpdated) << Told();
    EXPECT_EQ(Client("big.dat"), test::RandomBytes(200000, 8));

    fs::remove_all(client_.Path() / "big.dat");
    list.critical = {server_.Publish("big.dat", test::RandomBytes(200000, 9))};
    server_.WriteList(list);
    server_.SetRangeAnswer(RangeAnswer::Ignore);
    const int before = server_.Http().CountRequests("/big.dat.bz2");
    EXPECT_EQ(run(), kUpdated) << Told();
    server_.SetRangeAnswer(RangeAnswer::Honour);
    EXPECT_EQ(Client("big.dat"), test::RandomBytes(200000, 9));
    EXPECT_EQ(server_.Http().CountRequests("/big.dat.bz2") - before, 1);
}

// Servers that answer the ranges of a limited run as no server should:
// with a byte of each, with none, with more than they name, from two
// versions at once, with another version whole. Each is told as the
// server's doing within a few tries, and nothing of it reaches the client.
TEST_F(Delivery, UnderALimitRangesThatLieAreTheServersDoing) {
    constexpr int64_t kRate = 4 * 1024 * 1024;
    constexpr size_t kSize = 1024 * 1024;
    auto run = [&] {
        return harness_.Run([&](GFilesThread& r) {
            r.BaseDir = client_.BaseDir();
            r.UpdatesUrl = server_.Url();
            r.MaxDownloadRate = kRate;
        });
    };
    struct Case {
        const char* name;
        RangeAnswer answer;
        const char* told;
    } cases[] = {
        {"one byte of each range", RangeAnswer::OneByte, ", the server sent bytes "},
        {"no byte of each range", RangeAnswer::NoByte, ", the server sent bytes "},
        {"more bytes than the range names", RangeAnswer::Longer,
         " bytes, its Content-Range names "},
        {"two versions by turns, If-Range unheeded", RangeAnswer::Alternating,
         "it does not heed If-Range (4 tries)"},
        {"the other version whole", RangeAnswer::OtherWhole,
         "the server has another version of it now"},
    };
    unsigned seed = 40;
    for (const Case& c : cases) {
        fs::remove_all(client_.Path() / "big.dat");
        fs::remove_all(client_.Path() / ".quillmark");
        BigFile("big.dat", kSize + seed);
        server_.SetOtherVersion("big.dat.bz2", test::Bzip2(test::RandomBytes(kSize + seed, seed)));
        server_.SetRangeAnswer(c.answer);
        server_.Http().ClearRequests();
        EXPECT_EQ(run(), kFailed) << c.name;
        server_.SetRangeAnswer(RangeAnswer::Honour);
        std::cerr << c.name << ": " << server_.Http().CountRequests("/big.dat.bz2") << " requests\n"
                  << Told() << "\n";
        EXPECT_FALSE(fs::exists(client_ / "big.dat")) << c.name;
        ++seed;
    }
}

// The total a front end shows counts what the chosen forms will move (a
// content that another path brings costs nothing, a copy held in part only
// its rest) and what really came from the server; so does the summary.
TEST_F(Delivery, TheTotalCountsWhatWillMoveAndWhatCame) {
    const std::string a = test::RandomBytes(200000, 21), c = test::RandomBytes(150000, 22);
    ListText list;
    list.critical = {server_.Publish("a.dat", a), server_.Publish("b.dat", a),
                     server_.Publish("c.dat", c)};
    server_.WriteList(list);
    server_.FailNext("c.dat.bz2", kFetchAttempts, {Fault::Kind::DropAfter, 30000});
    EXPECT_EQ(Run(), kFailed);
    ASSERT_EQ(Partials().size(), 1u);
    const int64_t held = static_cast<int64_t>(fs::file_size(Partials()[0]));
    fs::remove(client_ / "a.dat");
    fs::remove(client_ / "b.dat");
    const int64_t sentBefore = server_.BytesSent("a.dat.bz2") + server_.BytesSent("c.dat.bz2") +
                               server_.BytesSent("files.lst.bz2");
    EXPECT_EQ(Run(), kUpdated) << Told();
    const int64_t planned = CompressedSize("a.dat.bz2") + CompressedSize("c.dat.bz2") - held;
    const int64_t sent = server_.BytesSent("a.dat.bz2") + server_.BytesSent("c.dat.bz2") +
                         server_.BytesSent("files.lst.bz2") - sentBefore;
    const auto& bytes = report_.bytes;
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back().second, planned);
    EXPECT_EQ(bytes.back().first, planned);
    for (const auto& [done, of] : bytes)
        EXPECT_LE(done, of);
    EXPECT_EQ(report_.summary.bytes, sent);
    EXPECT_EQ(report_.summary.fetched, 3);
    EXPECT_EQ(report_.summary.alreadyHere, 1); // b.dat, made from a.dat
}

TEST_F(Delivery, WhatIsTransientIsTriedAgainAndNothingElse) {
    struct Case {
        const char* name;
        int failures;
        Fault fault;
        const char* status;
        int requests;
    } cases[] = {
        {"two server errors", 2, {Fault::Kind::ServerError}, kUpdated, 3},
        {"a reset", 1, {Fault::Kind::DropAfter, 0}, kUpdated, 2},
        {"server errors on every try", 99, {Fault::Kind::ServerError}, kFailed, kFetchAttempts},
    };
    for (const Case& c : cases) {
        fs::remove_all(client_.Path());
        fs::create_directory(client_.Path());
        ListText list;
        list.critical = {server_.Publish(std::string("t") + c.name, "content")};
        server_.WriteList(list);
        const std::string path = std::string("t") + c.name + ".bz2";
        server_.FailNext(path, c.failures, c.fault);
        const int before = server_.Http().CountRequests("/" + path);
        EXPECT_EQ(Run(), c.status) << c.name;
        EXPECT_EQ(server_.Http().CountRequests("/" + path) - before, c.requests) << c.name;
        server_.FailNext(path, 0, c.fault);
    }
    // A file the server does not have is not asked for again, and the pass
    // goes on with the others.
    ListText list;
    list.critical = {"missing.dat|" + test::Md5Hex("m") + "|9", server_.Publish("here.dat", "h")};
    server_.WriteList(list);
    EXPECT_EQ(Run(), kFailed);
    EXPECT_EQ(server_.Http().CountRequests("/missing.dat.bz2"), 1);
    EXPECT_EQ(Client("here.dat"), "h");
}

TEST_F(Delivery, AListRepublishedDuringTheRunIsFollowed) {
    ListText first;
    first.rev = "1";
    first.critical = {server_.Publish("a.dat", "A one"), server_.Publish("b.dat", "B")};
    server_.WriteList(first);
    // The admin publishes while the player is at it: a.dat and the list change
    // just as a.dat is asked for.
    server_.OnNextRequest("a.dat.bz2", [this] {
        ListText second;
        second.rev = "2";
        second.critical = {server_.Publish("a.dat", "A two"), server_.Publish("b.dat", "B")};
        server_.WriteList(second);
    });
    EXPECT_EQ(Run(), kUpdated);
    EXPECT_EQ(Client("a.dat"), "A two");
    EXPECT_EQ(Client("b.dat"), "B");
    EXPECT_EQ(server_.Http().CountRequests("/files.lst.bz2"), 2);
    EXPECT_EQ(view_.Events("revision:"), std::vector<std::string>{"revision:2"});
}

TEST_F(Delivery, ServersThatLieGetNothingReplaced) {
    server_.PutRaw("endless.dat.bz2", test::RandomBytes(3 * 1024 * 1024, 3));
    server_.PutRaw("bomb.dat.bz2", test::Bzip2(std::string(40 * 1024 * 1024, '\0')));
    server_.Http().Routes().Get("/elsewhere.dat.bz2",
                                [](const httplib::Request&, httplib::Response& res) {
                                    res.set_redirect("ftp://127.0.0.1/elsewhere.dat.bz2");
                                });
    server_.PutRaw("short.dat.bz2", test::Bzip2(test::RandomBytes(200000, 4)));
    server_.FailNext("short.dat.bz2", 99, {Fault::Kind::DropAfter, 1000});
    struct Case {
        const char* name;
        std::string entry;
    } cases[] = {
        {"a body far longer than the list says", "endless.dat|" + test::Md5Hex("e") + "|10"},
        {"a decompression bomb", "bomb.dat|" + test::Md5Hex(std::string(40 << 20, '\0')) + "|50"},
        {"a redirect to another scheme", "elsewhere.dat|" + test::Md5Hex("x") + "|10"},
        {"a body shorter than its Content-Length", "short.dat|" + test::Md5Hex("s") + "|10"},
    };
    for (const Case& c : cases) {
        const std::string name = c.entry.substr(0, c.entry.find('|'));
        WriteBytes(client_ / name, "the player's own");
        ListText list;
        list.critical = {c.entry};
        server_.WriteList(list);
        EXPECT_EQ(Run(), kFailed) << c.name;
        EXPECT_EQ(Client(name), "the player's own") << c.name;
        for (auto& e : fs::directory_iterator(client_.Path()))
            EXPECT_EQ(e.path().filename().string().find(".qm-"), std::string::npos) << c.name;
    }
}

#ifndef _WIN32
// Downloads go to files of the launcher's own, made fresh: never to a name a
// client file may have, never through a link planted where one will be.
TEST_F(Delivery, DownloadsNeverWriteThroughANameTheyDidNotMake) {
    WriteBytes(client_ / "music.ogg", "old music");
    WriteBytes(client_ / "music.ogg.bz2", "a client file that happens to end in .bz2");
    const std::string entry = server_.Publish("music.ogg", "new music");
    ListText list;
    list.critical = {entry};
    server_.WriteList(list);
    TempDir outside;
    WriteBytes(outside / "target", "outside");
    const std::string partial =
        Md5Hex(server_.Url() + "music.ogg.bz2\n" + test::Md5Hex("new music")) + ".bz2";
    fs::create_directories(client_ / ".quillmark" / "partial");
    fs::create_symlink(outside / "target", client_ / ".quillmark" / "partial" / partial);
    EXPECT_EQ(Run(), kUpdated);
    EXPECT_EQ(Client("music.ogg"), "new music");
    EXPECT_EQ(Client("music.ogg.bz2"), "a client file that happens to end in .bz2");
    EXPECT_EQ(ReadBytes(outside / "target"), "outside");
}

// A named pipe where a traversal entry points: opening it for reading
// would block the run for ever, so a run that ends never opened it.
TEST_F(Delivery, ATraversalEntryIsRefusedBeforeItIsOpened) {
    TempDir outer;
    fs::create_directory(outer / "client");
    ASSERT_EQ(::mkfifo((outer / "secret").c_str(), 0600), 0);
    ListText list;
    list.critical = {"..\\secret|" + test::Md5Hex("s") + "|5", server_.Publish("fine.dat", "f")};
    server_.WriteList(list);
    auto run = std::async(std::launch::async, [&] {
        return harness_.Run([&](GFilesThread& thread) {
            thread.BaseDir = (outer / "client").string() + "\\";
            thread.UpdatesUrl = server_.Url();
        });
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::ofstream((outer / "secret").string()) << "x"; // let it go
        FAIL() << "the check opened the entry's target";
    }
    EXPECT_EQ(run.get(), kFailed);
    EXPECT_EQ(ReadBytes(outer / "client" / "fine.dat"), "f");
}

#endif

TEST_F(Delivery, AListWithAnAbsurdLineFailsTheRun) {
    server_.WriteRawList(
        "[settings]\r\nRev|1\r\nModHosts|0\r\n[/settings]\r\n[files_critical]\r\n" +
        std::string(1024 * 1024, 'p') + "|" + test::Md5Hex("x") + "|1\r\n[/files_critical]\r\n");
    EXPECT_EQ(Run(), kFailed);
    EXPECT_TRUE(view_.Events("status:Checking p").empty());
}

// A file in its smaller forms: a patch from the version the player has,
// the whole file as zstd, then bzip2 (its object, its plain name). Each
// form that fails in any way gives way to the next in the same run, said
// why in the log; nothing unverified replaces the player's file.
TEST_F(Delivery, TheSmallestFormThatWorksIsTaken) {
    const std::string v0 = test::TextLike(300000, 3);
    const std::string v1 = test::TextLike(300000, 1) + test::RandomBytes(100000, 1);
    std::string v2 = v1;
    for (size_t at = 1000; at + 40 < v2.size(); at += 30000)
        v2.replace(at, 40, std::string(40, 'Q'));
    const std::string sha1 = platform::Sha256Hex(v1.data(), v1.size());
    const std::string sha2 = platform::Sha256Hex(v2.data(), v2.size());
    const std::string patchName = sha1 + "-" + sha2 + ".zst";
    const std::string good = test::Zstd(v2, v1);
    const std::string zstdObject = test::Zstd(v2);
    enum class Served { Patch, Zstd, Object, Nothing };
    struct Case {
        const char* name;
        const std::string* clientHas; // null: no file
        std::string patch;            // empty: not on the server
        std::string zstd;
        std::string object;
        Served served;
        const char* told; // in the log, when the form before failed
    };
    const std::string other = test::Zstd(v2, v0);
    const Case cases[] = {
        {"a patch from the player's file", &v1, good, zstdObject, test::Bzip2(v2), Served::Patch,
         ""},
        {"no file to patch", nullptr, good, zstdObject, test::Bzip2(v2), Served::Zstd, ""},
        {"a file that is no patch's base", &v0, good, zstdObject, test::Bzip2(v2), Served::Zstd,
         ""},
        {"a patch not there", &v1, "", zstdObject, test::Bzip2(v2), Served::Zstd,
         "the server answered 404 Not Found"},
        {"a garbage patch", &v1, "<html><body>gone</body></html>", zstdObject, test::Bzip2(v2),
         Served::Zstd, "not zstd data: it is an HTML page"},
        {"a patch cut short", &v1, good.substr(0, good.size() / 2), zstdObject, test::Bzip2(v2),
         Served::Zstd, "cut short"},
        {"a patch from another base", &v1, other, zstdObject, test::Bzip2(v2), Served::Zstd,
         "the patch"},
        {"a patch announcing a terabyte", &v1, test::ZstdAnnouncing(1ull << 40), zstdObject,
         test::Bzip2(v2), Served::Zstd, "announces 1099511627776 bytes"},
        {"an object of other content", nullptr, "", test::Zstd(v0), test::Bzip2(v2), Served::Object,
         "the unpacked file's MD5"},
        {"an object announcing a terabyte", nullptr, "", test::ZstdAnnouncing(1ull << 40),
         test::Bzip2(v2), Served::Object, "announces 1099511627776 bytes"},
        {"no form that works", &v1, other, test::Zstd(v0), test::Bzip2(v0), Served::Nothing,
         "the unpacked file's MD5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Http().ClearRequests();
        fs::remove_all(client_.Path());
        fs::create_directories(client_.Path());
        if (c.clientHas)
            WriteBytes(client_ / "a.dat", *c.clientHas);
        fs::remove_all(server_.Folder() / "objects");
        if (!c.patch.empty())
            server_.PutRaw("objects/" + patchName, c.patch);
        server_.PutRaw("objects/" + sha2 + ".zst", c.zstd);
        server_.PutRaw("objects/" + sha2 + ".bz2", c.object);
        const std::string entry =
            server_.Publish("a.dat", c.served == Served::Nothing ? std::string("not it") : v2);
        const std::string size = entry.substr(entry.rfind('|') + 1);
        // Announced as the publisher announces the good patch, whatever is served.
        server_.WriteRawList(
            "[settings]\r\nRev|1\r\nModHosts|0\r\nObjects|objects/\r\n[/settings]\r\n"
            "[files_critical]\r\n" +
            sha2 + "|a.dat|" + test::Md5Hex(v2) + "|" + size +
            "\r\n[/files_critical]\r\n[zstd]\r\n" + sha2 + "|" + std::to_string(c.zstd.size()) +
            "\r\n[/zstd]\r\n[patches]\r\n" + sha2 + "|" + sha1 + "|" + test::Md5Hex(v1) + "|" +
            std::to_string(good.size()) + "\r\n[/patches]\r\n");
        const std::string status = Run();
        const int patch = server_.Http().CountRequests("/objects/" + patchName);
        const int zstd = server_.Http().CountRequests("/objects/" + sha2 + ".zst");
        const int object = server_.Http().CountRequests("/objects/" + sha2 + ".bz2");
        EXPECT_EQ(server_.Http().CountRequests("/a.dat.bz2"), c.served == Served::Nothing);
        if (c.served == Served::Nothing) {
            EXPECT_EQ(status, kFailed);
            EXPECT_EQ(Client("a.dat"), v1); // untouched
        } else {
            EXPECT_EQ(status, kUpdated) << Told();
            EXPECT_EQ(Client("a.dat"), v2);
        }
        EXPECT_EQ(patch, c.clientHas == &v1 ? 1 : 0);
        EXPECT_EQ(zstd, c.served == Served::Patch ? 0 : 1);
        EXPECT_EQ(object, c.served == Served::Object || c.served == Served::Nothing);
        EXPECT_NE(Told().find(c.told), std::string::npos) << Told();
        EXPECT_TRUE(Partials().empty());
    }
}

// A player three releases behind: a chain of one patch a release, each
// version judged before the next patch starts from it, the versions gone
// once the file is made. A link that fails in any way gives way to the
// next cheapest form, said why; nothing unverified replaces the file.
TEST_F(Delivery, AChainOfPatchesBringsAFileReleasesOn) {
    std::vector<std::string> v = {test::TextLike(200000, 3) + test::RandomBytes(100000, 4)};
    for (int release = 1; release <= 3; ++release) {
        std::string next = v.back();
        for (size_t at = 500 * release; at + 40 < next.size(); at += 20000)
            next.replace(at, 40, std::string(40, static_cast<char>('A' + release)));
        v.push_back(next);
    }
    auto sha = [](const std::string& c) { return platform::Sha256Hex(c.data(), c.size()); };
    auto link = [&](int from) { return sha(v[from]) + "-" + sha(v[from + 1]) + ".zst"; };
    struct Case {
        const char* name;
        int spoilt;       // the link served wrong, -1: none
        bool missing;     // not there at all, else it makes another version
        bool chainTaken;  // the file came by the chain
        const char* told; // in the log
    } cases[] = {
        {"the chain whole", -1, false, true, ""},
        {"a link not there", 1, true, false, "the server answered 404 Not Found"},
        {"a link that makes another version", 1, false, false, "the version the patch "},
        {"the last link wrong", 2, false, false, "the patched file's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Http().ClearRequests();
        fs::remove_all(client_.Path());
        fs::create_directories(client_.Path());
        WriteBytes(client_ / "a.pak", v[0]);
        fs::remove_all(server_.Folder() / "objects");
        std::string patches;
        for (int from = 0; from < 3; ++from) {
            const std::string patch = test::Zstd(v[from + 1], v[from]);
            if (from != c.spoilt)
                server_.PutRaw("objects/" + link(from), patch);
            else if (!c.missing) // a good patch, of another version
                server_.PutRaw("objects/" + link(from), test::Zstd(v[from + 1] + "x", v[from]));
            patches += sha(v[from + 1]) + "|" + sha(v[from]) + "|" + test::Md5Hex(v[from]) + "|" +
                       std::to_string(patch.size()) + "\r\n";
        }
        const std::string object = test::Zstd(v[3]);
        server_.PutRaw("objects/" + sha(v[3]) + ".zst", object);
        const std::string entry = server_.Publish("a.pak", v[3]);
        server_.WriteRawList("[settings]\r\nRev|1\r\nModHosts|0\r\nObjects|objects/\r\n"
                             "[/settings]\r\n[files_critical]\r\n" +
                             sha(v[3]) + "|" + entry + "\r\n[/files_critical]\r\n[zstd]\r\n" +
                             sha(v[3]) + "|" + std::to_string(object.size()) +
                             "\r\n[/zstd]\r\n[patches]\r\n" + patches + "[/patches]\r\n");
        EXPECT_EQ(Run(), kUpdated) << Told();
        EXPECT_TRUE(Client("a.pak") == v[3]);
        EXPECT_EQ(server_.Http().CountRequests("/objects/" + sha(v[3]) + ".zst"), !c.chainTaken);
        EXPECT_EQ(server_.Http().CountRequests("/objects/" + link(0)), 1);
        EXPECT_NE(Told().find(c.told), std::string::npos) << Told();
        EXPECT_TRUE(Partials().empty());
    }
}

// An empty file as a zstd object: a frame that makes nothing, written into
// a file that has no bytes to map.
TEST_F(Delivery, AnEmptyFileComesAsAZstdObjectToo) {
    const std::string sha = platform::Sha256Hex("", 0);
    const std::string object = test::Zstd("");
    server_.PutRaw("objects/" + sha + ".zst", object);
    const std::string entry = server_.Publish("empty.txt", "");
    server_.WriteRawList("[settings]\r\nRev|1\r\nModHosts|0\r\nObjects|objects/\r\n[/settings]\r\n"
                         "[files_critical]\r\n" +
                         sha + "|" + entry + "\r\n[/files_critical]\r\n[zstd]\r\n" + sha + "|" +
                         std::to_string(object.size()) + "\r\n[/zstd]\r\n");
    WriteBytes(client_ / "empty.txt", "not empty yet");
    EXPECT_EQ(Run(), kUpdated) << Told();
    EXPECT_TRUE(fs::exists(client_ / "empty.txt"));
    EXPECT_EQ(Client("empty.txt"), "");
    EXPECT_EQ(server_.Http().CountRequests("/objects/" + sha + ".zst"), 1);
    EXPECT_EQ(server_.Http().CountRequests("/empty.txt.bz2"), 0);
}

} // namespace
} // namespace qm
