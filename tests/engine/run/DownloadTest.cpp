#include "common/Errors.h"
#include "engine/delivery/DownloadSinks.h"
#include "engine/delivery/Transport.h"
#include "engine/run/FileOperations.h"
#include "platform/Http.h"
#include "support/Compress.h"
#include "support/HttpServer.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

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
#include <thread>
#include <vector>

namespace qm {
namespace {

using test::HttpServer;
using test::ReadBytes;
using test::RecordingView;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// What a fetch reads at a time.
constexpr size_t kReadSize = 1024;

// Where a body goes that the clock moves on for while its reader waits:
// `step` passes after each read's worth it takes.
class WaitingSink : public MemorySink {
public:
    WaitingSink(test::TestClock& clock, Clock::duration step) : clock_(clock), step_(step) {}
    void Write(const char* data, size_t count) override {
        MemorySink::Write(data, count);
        if (count > 0)
            clock_.AdvanceAfterNextReading(step_);
    }

private:
    test::TestClock& clock_;
    const Clock::duration step_;
};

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
        // A read's worth of the body, then nothing.
        routes.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            const int asked = tries_;
            res.set_content_provider(100000, "application/octet-stream",
                                     [this, asked](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             std::string piece(kReadSize, 'x');
                                             sink.write(piece.data(), piece.size());
                                             return true;
                                         }
                                         Hold(asked);
                                         return false;
                                     });
        });
        // Takes the request and never answers it: the stall timeout passes.
        routes.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            const int asked = tries_;
            clock_.Advance(std::chrono::seconds(platform::kStallTimeoutSeconds + 1));
            Hold(asked);
            res.set_content("late", "text/plain");
        });
        // 100 bytes at a time, for ever.
        routes.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(10000000, "application/octet-stream",
                                     [this](size_t, size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                         return !release_ &&
                                                sink.write(std::string(100, 't').data(), 100);
                                     });
        });
        server_.Start();
        harness_.worker.BaseDir = client_.BaseDir();
    }

    // Fetches `url` as the list is fetched: 1 KiB reads, the file gauge
    // following (or not); why it did not come, or nothing.
    std::optional<Failure> Fetch(const std::string& url, DownloadSink& sink, bool progress = true) {
        view_.events.clear();
        FetchRequest request;
        request.file = "f";
        request.url = url;
        request.readSize = kReadSize;
        request.onRetry = [this](const std::string&) { ++tries_; };
        std::optional<Failure> failure = DownloadFile(harness_.Context(), request, sink, progress);
        ++tries_;
        return failure;
    }
    // Holds a request or a body until the fetch has given up the try that
    // asked for it.
    void Hold(int asked) {
        for (int i = 0; i < 30000 && !release_ && tries_ == asked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override { release_ = true; }

    HttpServer server_;
    TempDir dir_;
    TempDir client_;
    test::RunHarness harness_;
    test::TestClock& clock_ = harness_.clock;
    RecordingView& view_ = harness_.view;
    GFilesThread& thread_ = harness_.worker;
    std::atomic<bool> release_{false};
    // The tries given up so far, and the fetches over.
    std::atomic<int> tries_{0};
};

// The stall rules on a clock the test moves: silence for a stall timeout
// and less than the slowest rate over one give up a transfer; the time a
// reader kept the body waiting between two reads does not count.
TEST(StallWatch, SilenceAndATrickleAreStallsAndAReaderAwayIsNot) {
    enum Op { Wait, Receive, ReadStarts, ReadEnded };
    constexpr int64_t kTimeoutMs = platform::kStallTimeoutSeconds * 1000;
    constexpr int64_t kSlowest = platform::kSlowestRate * platform::kStallTimeoutSeconds;
    const struct {
        const char* what;
        std::vector<std::pair<Op, int64_t>> ops; // ms waited, bytes received
        bool stalled;
    } cases[] = {
        {"silence for a timeout", {{Wait, kTimeoutMs}}, true},
        {"silence for less", {{Wait, kTimeoutMs - 1}}, false},
        {"silence since the last byte",
         {{Wait, 30000}, {Receive, kSlowest}, {Wait, kTimeoutMs}},
         true},
        {"a trickle: bytes every ten seconds, too few",
         {{Receive, 100},
          {Wait, 10000},
          {Receive, 100},
          {Wait, 10000},
          {Receive, 100},
          {Wait, 10000},
          {Receive, 100},
          {Wait, 10000},
          {Receive, 100},
          {Wait, 10000},
          {Receive, 100},
          {Wait, 10000}},
         true},
        {"the slowest rate over a timeout",
         {{Wait, 30000}, {Receive, kSlowest}, {Wait, 30000}},
         false},
        {"a reader away between reads",
         {{ReadEnded, 0}, {Wait, 2 * kTimeoutMs}, {ReadStarts, 0}},
         false},
        {"and the line's silence after it",
         {{ReadEnded, 0}, {Wait, 2 * kTimeoutMs}, {ReadStarts, 0}, {Wait, kTimeoutMs}},
         true},
        {"a reader away for a moment only",
         {{Wait, kTimeoutMs - 50}, {ReadEnded, 0}, {Wait, 50}, {ReadStarts, 0}},
         true},
    };
    for (const auto& c : cases) {
        test::TestClock clock;
        platform::StallWatch watch(clock);
        for (const auto& [op, value] : c.ops) {
            switch (op) {
            case Wait:
                clock.Advance(std::chrono::milliseconds(value));
                break;
            case Receive:
                watch.Received(static_cast<size_t>(value));
                break;
            case ReadStarts:
                watch.ReadStarts();
                break;
            case ReadEnded:
                watch.ReadEnded();
                break;
            }
        }
        EXPECT_EQ(watch.Stalled(), c.stalled) << c.what;
    }
}

// A partial answer's Content-Range: where it starts and ends and the
// whole's length, each -1 where the value does not tell it or tells it
// against itself.
TEST(ContentRange, TellsWhereThePartStartsAndEndsAndHowLongTheWholeIs) {
    const struct {
        const char* value;
        int64_t start, last, whole;
    } cases[] = {
        {"bytes 100-199/200", 100, 199, 200},
        {"bytes 0-0/1", 0, 0, 1},
        {"bytes 5-9/*", 5, 9, -1},
        {"bytes */200", -1, -1, -1},
        {"bytes 10-5/20", 10, -1, -1},
        {"bytes 0-99/50", 0, 99, -1},
        {"bytes 7-7", 7, 7, -1},
        {"items 1-2/3", -1, -1, -1},
        {"", -1, -1, -1},
    };
    for (const auto& c : cases) {
        const platform::ContentRange range = platform::ParseContentRange(c.value);
        EXPECT_EQ(range.start, c.start) << c.value;
        EXPECT_EQ(range.last, c.last) << c.value;
        EXPECT_EQ(range.whole, c.whole) << c.value;
    }
}

TEST_F(Download, StoresTheBodyWithProgressIn1KiBSteps) {
    MemorySink sink;
    ASSERT_FALSE(Fetch(server_.Url("/body"), sink));
    EXPECT_EQ(sink.Body(), test::TextLike(3 * 1024, 1));
    EXPECT_EQ(view_.events, (std::vector<std::string>{"pos0:1024", "pos0:2048", "pos0:3072",
                                                      "pos0:3072", "pos0:0"}));
    EXPECT_EQ(thread_.GaugeValue, 0);
}

TEST_F(Download, WithoutProgressOnlyTheFinalReset) {
    MemorySink sink;
    ASSERT_FALSE(Fetch(server_.Url("/body"), sink, false));
    EXPECT_EQ(view_.events, std::vector<std::string>{"pos0:0"});
}

TEST_F(Download, AnswersThatAreTheFileStoreExactlyTheirBody) {
    struct Case {
        const char* path;
        std::string body;
    } cases[] = {
        {"/empty", ""},
        {"/moved", test::TextLike(3 * 1024, 1)},
        {"/with space.bin", "spaced"},
        {"/large", test::RandomBytes(3 * 1024 * 1024 + 5, 2)},
    };
    for (const Case& c : cases) {
        MemorySink sink;
        EXPECT_FALSE(Fetch(server_.Url(c.path), sink)) << c.path;
        EXPECT_TRUE(sink.Body() == c.body) << c.path;
        EXPECT_EQ(view_.events.back(), "pos0:0") << c.path;
        for (long long step : view_.Values("pos0:"))
            EXPECT_LE(step, static_cast<long long>(c.body.size()));
    }
}

TEST_F(Download, EmptyBodyReportsOneZeroReadThenTheReset) {
    MemorySink sink;
    ASSERT_FALSE(Fetch(server_.Url("/empty"), sink));
    EXPECT_EQ(view_.events, (std::vector<std::string>{"pos0:0", "pos0:0"}));
}

// An error page is never taken for the file: the answer is named, and a
// server that answers so is not asked again.
TEST_F(Download, AnErrorPageIsRefusedAndNamed) {
    MemorySink sink;
    const std::optional<Failure> failure = Fetch(server_.Url("/missing.bz2"), sink);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, FailureKind::Refused);
    EXPECT_EQ(failure->reason, "the server answered 404 Not Found");
    EXPECT_EQ(failure->file, "f");
    EXPECT_EQ(failure->url, server_.Url("/missing.bz2"));
    EXPECT_EQ(server_.CountRequests("/missing.bz2"), 1);
    EXPECT_EQ(view_.events, std::vector<std::string>{"pos0:0"});
}

// A server that cannot be reached may be later: what a copy holds stays
// for the next try. An address that can never open is refused, and the
// copy, of no use for it, goes.
TEST_F(Download, UrlsThatDoNotOpenFailWithTheGaugeOnlyReset) {
    struct Case {
        std::string url;
        FailureKind kind;
        bool copyKept;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/f.bz2",
         FailureKind::Unreachable, true},
        {"/files.lst.bz2", FailureKind::Refused, false},
        {"ftp://127.0.0.1/x", FailureKind::Refused, false},
    };
    for (const Case& c : cases) {
        WriteBytes(dir_ / "f", "previous");
        std::optional<Failure> failure;
        {
            // The copy is read once the sink has let go of it: on Windows it
            // holds it without sharing.
            PartialFileSink sink(dir_.BaseDir() + "f", "");
            failure = Fetch(c.url, sink);
        }
        ASSERT_TRUE(failure) << c.url;
        EXPECT_EQ(failure->kind, c.kind) << c.url << ": " << failure->reason;
        EXPECT_EQ(fs::exists(dir_ / "f") ? ReadBytes(dir_ / "f") : "", c.copyKept ? "previous" : "")
            << c.url;
        EXPECT_EQ(view_.events, std::vector<std::string>{"pos0:0"}) << c.url;
        EXPECT_EQ(thread_.GaugeValue, 0);
    }
}

TEST_F(Download, ABodyThatBreaksOffIsNotTheFile) {
    MemorySink sink;
    const std::optional<Failure> failure = Fetch(server_.Url("/drop"), sink);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, FailureKind::Unreachable);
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
    // Silence after a read's worth of the body, and bytes a few at a time
    // (a read's worth every 15 seconds) where the slowest rate asks for more.
    const struct {
        const char* path;
        Clock::duration step;
    } cases[] = {{"/stall", std::chrono::seconds(platform::kStallTimeoutSeconds + 1)},
                 {"/trickle", std::chrono::seconds(15)}};
    for (const auto& c : cases) {
        const int before = server_.CountRequests(c.path);
        WaitingSink sink(clock_, c.step);
        EXPECT_TRUE(Fetch(server_.Url(c.path), sink)) << c.path;
        // A try that stalls is tried once more, not four times: about two
        // stall timeouts in all.
        EXPECT_EQ(server_.CountRequests(c.path) - before, 2) << c.path;
    }
}

// The stall rule holds from the moment the request goes, on every system:
// a server that takes it and never answers is given up as one that stalls.
TEST_F(Download, AServerThatNeverAnswersIsGivenUp) {
    MemorySink sink;
    const std::optional<Failure> failure = Fetch(server_.Url("/silent"), sink);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, FailureKind::Unreachable);
    EXPECT_NE(failure->reason.find("the server sent no answer for 60 seconds"), std::string::npos)
        << failure->reason;
    EXPECT_EQ(server_.CountRequests("/silent"), 2);
}

// A stop ends the fetch at once, the gauge back at 0, what arrived kept.
TEST_F(Download, AStoppedFetchRaisesAndKeepsWhatArrived) {
    PartialFileSink sink(dir_.BaseDir() + "f", "");
    thread_.Cancel();
    EXPECT_THROW(Fetch(server_.Url("/large"), sink), EStopped);
    EXPECT_EQ(view_.events.back(), "pos0:0");
    EXPECT_EQ(server_.CountRequests("/large"), 0);
}

TEST_F(Download, ACopyThatCannotBeMadeRaises) {
    WriteBytes(dir_ / "file", "a file where the copy's folder would be");
    PartialFileSink sink(dir_.BaseDir() + "file\\f.bz2", "");
    EXPECT_THROW(Fetch(server_.Url("/body"), sink), EInOutError);
    EXPECT_TRUE(view_.events.empty());
}

#ifndef _WIN32
// A file size limit makes the writes fail part-way, as a full disk does:
// the error is raised, and what was written stays for the next try.
TEST_F(Download, AWriteThatFailsRaisesAndKeepsWhatWasWritten) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    {
        PartialFileSink sink(dir_.BaseDir() + "f.bz2", "");
        EXPECT_THROW(Fetch(server_.Url("/large"), sink), EInOutError);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    const std::string kept = ReadBytes(dir_ / "f.bz2");
    EXPECT_LE(kept.size(), 100000u);
    EXPECT_EQ(kept, test::RandomBytes(3 * 1024 * 1024 + 5, 2).substr(0, kept.size()));
}
#endif

} // namespace
} // namespace qm
