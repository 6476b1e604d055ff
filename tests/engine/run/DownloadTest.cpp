#include "common/Errors.h"
#include "engine/delivery/Transport.h"
#include "engine/worker/UpdateThread.h"
#include "platform/Http.h"
#include "support/Compress.h"
#include "support/HttpServer.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>

namespace qm {
namespace {

using test::HttpServer;
using test::ReadBytes;
using test::RecordingView;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        auto& routes = server_.Routes();
        routes.Get("/body", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent") == "QuillmarkClient"
                                ? test::TextLike(3 * 1024, 1)
                                : std::string("wrong agent"),
                            "application/octet-stream");
        });
        routes.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "application/octet-stream");
        });
        routes.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/body");
        });
        routes.Get("/with space.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("spaced", "application/octet-stream");
        });
        routes.Get("/large", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(test::RandomBytes(3 * 1024 * 1024 + 5, 2), "application/octet-stream");
        });
        routes.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            // Promises 100000 bytes, sends 40000, then drops the connection.
            res.set_content_provider(100000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= 40000)
                                             return false;
                                         std::string piece(10000, 'x');
                                         sink.write(piece.data(), piece.size());
                                         return true;
                                     });
        });
        routes.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100000, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             std::string piece(1000, 'x');
                                             sink.write(piece.data(), piece.size());
                                             return true;
                                         }
                                         for (int i = 0; i < 100 && !release_; ++i)
                                             std::this_thread::sleep_for(
                                                 std::chrono::milliseconds(50));
                                         return false;
                                     });
        });
        // 100 bytes every 200 ms, for ever: a trickle, not a stall of silence.
        routes.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                10000000, "application/octet-stream",
                [this](size_t, size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return !release_ && sink.write(std::string(100, 't').data(), 100);
                });
        });
        server_.Start();
        SetRetryPauseForTesting(5);
        thread_.BaseDir = client_.BaseDir();
    }
    void TearDown() override {
        release_ = true;
        platform::SetStallTimeoutForTesting(0);
        SetRetryPauseForTesting(0);
    }

    HttpServer server_;
    TempDir dir_;
    TempDir client_;
    RecordingView view_;
    DirectDispatcher dispatcher_;
    GFilesThread thread_{view_, dispatcher_};
    std::atomic<bool> release_{false};
};

TEST_F(Download, StoresTheBodyWithProgressIn1KiBSteps) {
    ASSERT_TRUE(thread_.DownloadFile(server_.Url("/body"), dir_.BaseDir() + "f.bz2", true));
    EXPECT_EQ(ReadBytes(dir_ / "f.bz2"), test::TextLike(3 * 1024, 1));
    EXPECT_EQ(view_.events, (std::vector<std::string>{"pos0:1024", "pos0:2048", "pos0:3072",
                                                      "pos0:3072", "pos0:0"}));
    EXPECT_EQ(thread_.GaugeValue, 0);
}

TEST_F(Download, WithoutProgressOnlyTheFinalReset) {
    ASSERT_TRUE(thread_.DownloadFile(server_.Url("/body"), dir_.BaseDir() + "f", false));
    EXPECT_EQ(view_.events, std::vector<std::string>{"pos0:0"});
}

TEST_F(Download, OpenedUrlsStoreExactlyTheirBody) {
    struct Case {
        const char* path;
        std::string body;
    } cases[] = {
        {"/empty", ""},
        {"/missing.bz2", ""}, // filled below: the server's 404 page
        {"/moved", test::TextLike(3 * 1024, 1)},
        {"/with space.bin", "spaced"},
        {"/large", test::RandomBytes(3 * 1024 * 1024 + 5, 2)},
    };
    httplib::Client client("127.0.0.1", server_.Port());
    cases[1].body = client.Get("/missing.bz2")->body;
    for (const Case& c : cases) {
        // An older, longer file in the way is replaced whole.
        WriteBytes(dir_ / "f", std::string(4 * 1024 * 1024, 'o'));
        view_.events.clear();
        EXPECT_TRUE(thread_.DownloadFile(server_.Url(c.path), dir_.BaseDir() + "f", true))
            << c.path;
        EXPECT_TRUE(ReadBytes(dir_ / "f") == c.body) << c.path;
        EXPECT_EQ(view_.events.back(), "pos0:0") << c.path;
        for (long long step : view_.Values("pos0:"))
            EXPECT_LE(step, static_cast<long long>(c.body.size()));
    }
}

TEST_F(Download, EmptyBodyReportsOneZeroReadThenTheReset) {
    ASSERT_TRUE(thread_.DownloadFile(server_.Url("/empty"), dir_.BaseDir() + "f", true));
    EXPECT_TRUE(fs::exists(dir_ / "f"));
    EXPECT_EQ(view_.events, (std::vector<std::string>{"pos0:0", "pos0:0"}));
}

TEST_F(Download, UrlsThatDoNotOpenLeaveTheLocalFileUntouched) {
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/f.bz2",
        "/files.lst.bz2",
        "http://no such host/x",
        "ftp://127.0.0.1/x",
    };
    for (const std::string& url : urls) {
        WriteBytes(dir_ / "f", "previous");
        view_.events.clear();
        EXPECT_FALSE(thread_.DownloadFile(url, dir_.BaseDir() + "f", true)) << url;
        EXPECT_EQ(ReadBytes(dir_ / "f"), "previous") << url;
        EXPECT_EQ(view_.events, std::vector<std::string>{"pos0:0"}) << url;
        EXPECT_EQ(thread_.GaugeValue, 0);
    }
}

TEST_F(Download, ABodyThatBreaksOffIsNotAFile) {
    EXPECT_FALSE(thread_.DownloadFile(server_.Url("/drop"), dir_.BaseDir() + "f", true));
    EXPECT_FALSE(fs::exists(dir_ / "f"));
    EXPECT_EQ(view_.events.back(), "pos0:0");
    EXPECT_EQ(thread_.GaugeValue, 0);
}

TEST_F(Download, AStalledServerIsGivenUp) {
#ifdef _WIN32
    // Wine's WinInet neither honours the receive timeout for a body's reads
    // nor lets another thread's close end a read that waits.
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "not enforceable under Wine";
#endif
    platform::SetStallTimeoutForTesting(1);
    for (const char* path : {"/stall", "/trickle"}) {
        const int before = server_.CountRequests(path);
        EXPECT_FALSE(thread_.DownloadFile(server_.Url(path), dir_.BaseDir() + "f", true)) << path;
        // A try that stalls is tried once more, not four times: about two
        // stall timeouts in all.
        EXPECT_EQ(server_.CountRequests(path) - before, 2) << path;
        EXPECT_FALSE(fs::exists(dir_ / "f")) << path;
    }
}

TEST_F(Download, LocalFileThatCannotBeCreatedRaises) {
    thread_.GaugeValue = 0;
    try {
        thread_.DownloadFile(server_.Url("/body"), dir_.BaseDir() + "nope\\f.bz2", true);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
#ifdef _WIN32
        EXPECT_EQ(e.ErrorCode(), 3); // ERROR_PATH_NOT_FOUND
#else
        EXPECT_EQ(e.ErrorCode(), ENOENT);
#endif
    }
    EXPECT_TRUE(view_.events.empty());
}

#ifndef _WIN32
// A file size limit makes the writes fail part-way, as a full disk does.
TEST_F(Download, AWriteThatFailsLeavesNoPartialFile) {
    WriteBytes(dir_ / "f.bz2", "previous");
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(thread_.DownloadFile(server_.Url("/large"), dir_.BaseDir() + "f.bz2", true),
                 EInOutError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_.Path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"f.bz2"});
    EXPECT_EQ(ReadBytes(dir_ / "f.bz2"), "previous");
}
#endif

} // namespace
} // namespace qm
