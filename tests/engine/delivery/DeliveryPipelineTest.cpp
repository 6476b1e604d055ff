// The download pipeline on its own: orders fetched from the in-process
// server, unpacked and judged on worker threads, and put in place by the
// caller in the list's order, as the download pass does.
#include "engine/delivery/DeliveryPipeline.h"
#include "engine/client/LauncherFolder.h"
#include "engine/content/Md5.h"
#include "engine/delivery/DiskSpace.h"
#include "engine/delivery/Failure.h"
#include "engine/delivery/Transport.h"
#include "engine/list/ListEntry.h"
#include "platform/Files.h"
#include "support/Compress.h"
#include "support/TempDir.h"
#include "support/TestClock.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace qm {
namespace {

using test::ReadBytes;
using test::TempDir;
namespace fs = std::filesystem;

// A pipeline at fault fails its test instead of hanging it: past the
// deadline the flag stops everything, and every wait ends.
class Deadline {
public:
    Deadline(StopFlag& stop, std::chrono::seconds limit)
        : thread_([this, &stop, limit] {
              std::unique_lock lock(mutex_);
              if (!over_.wait_for(lock, limit, [&] { return done_; })) {
                  expired_ = true;
                  stop.Stop();
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        over_.notify_all();
        thread_.join();
    }
    bool Expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable over_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

class Pipeline : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_FALSE(deadline_.Expired()) << "the pipeline did not get through in time";
    }
    // Waits until item `i` is verified; false when the deadline came first.
    static bool Verified(DeliveryPipeline& pipeline, size_t i, const StopFlag& stop) {
        while (pipeline.Stage(i) != DeliveryStage::Verified)
            if (stop)
                return false;
            else
                pipeline.WaitForChange(20);
        return true;
    }

    // An order for `path` as the server publishes it (or as `content` would
    // be published, when the server holds something else).
    DeliveryOrder Order(const std::string& path, const std::string& content) const {
        DeliveryOrder order;
        order.path = path;
        order.expected.md5 = Md5Hex(content);
        order.local = client_.BaseDir() + path;
        DeliverySource source;
        source.size = static_cast<int64_t>(test::Bzip2(content).size());
        source.url = server_.Url() + path + ".bz2";
        source.partial = PartialPath(client_.BaseDir(), source.url, order.expected.md5);
        order.sources.push_back(source);
        return order;
    }
    std::unique_ptr<DeliveryPipeline> Start(std::vector<DeliveryOrder> orders, int lookahead = 4) {
        DeliveryPipeline::Settings settings;
        settings.baseDir = client_.BaseDir();
        settings.unpackers = 2;
        settings.lookahead = lookahead;
        return std::make_unique<DeliveryPipeline>(transport_, settings, std::move(orders));
    }
    static std::string Content(int i) {
        return test::TextLike(20000 + i, static_cast<unsigned>(i));
    }
    int Requests(const std::string& path) {
        return server_.Http().CountRequests("/" + path + ".bz2");
    }

    test::UpdateServer server_;
    TempDir client_;
    StopFlag stop_;
    // The pauses between tries cost no time.
    test::TestClock clock_;
    Transport transport_{kAgent, stop_, kConnections, 0, clock_};
    Deadline deadline_{stop_, std::chrono::seconds(120)};
};

// Bodies that are not bzip2 data fail in an unpack worker while the caller
// waits for them: what the caller gets of a failed file is whole (and,
// under ThreadSanitizer, never read while a worker writes it).
TEST_F(Pipeline, AFailureIsHandedOverWholeOnceTheFileIsThrough) {
    std::vector<DeliveryOrder> orders;
    for (int i = 0; i < 24; ++i) {
        const std::string path = "f" + std::to_string(i);
        server_.PutRaw(path + ".bz2",
                       "<html>not the file " + std::string(200 + i, 'x') + "</html>");
        orders.push_back(Order(path, "wanted"));
        orders.back().sources[0].size = 0; // the list says nothing of the size
    }
    auto pipeline = Start(std::move(orders));
    for (size_t i = 0; i < pipeline->Count(); ++i) {
        const std::optional<Failure> failure = pipeline->Deliver(i);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, FailureKind::NotUnpacked);
        EXPECT_EQ(failure->file, pipeline->Order(i).path);
        EXPECT_EQ(failure->reason, "not bzip2 data: it is an HTML page");
        EXPECT_EQ(pipeline->Stage(i), DeliveryStage::Failed);
    }
}

// Files are fetched no further ahead than the lookahead, and nothing is put
// in place but by the caller, in order: when the pass ends at a file that
// cannot be fetched, the files after it stay as they were, and what was
// fetched of them waits, whole, for the next pass, which asks for none of
// it again.
TEST_F(Pipeline, NothingAfterAFailedFileIsReplacedAndWhatCameAheadIsKept) {
    std::vector<DeliveryOrder> orders;
    for (int i = 0; i < 8; ++i) {
        const std::string path = "f" + std::to_string(i);
        if (i != 1)
            server_.Publish(path, Content(i));
        test::WriteBytes(client_ / path, "the player's " + path);
        orders.push_back(Order(path, Content(i)));
    }
    {
        auto pipeline = Start(orders, /*lookahead=*/4);
        EXPECT_FALSE(pipeline->Deliver(0));
        const std::optional<Failure> missing = pipeline->Deliver(1);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->kind, FailureKind::Refused); // 404
        // The pass ends here. Ahead, within the lookahead of the file it
        // ended at: fetched and verified, never put in place; beyond it,
        // never asked for.
        for (int i = 2; i < 6; ++i)
            ASSERT_TRUE(Verified(*pipeline, static_cast<size_t>(i), stop_)) << i;
        for (int i = 6; i < 8; ++i)
            EXPECT_EQ(Requests("f" + std::to_string(i)), 0) << i;
    }
    EXPECT_EQ(ReadBytes(client_ / "f0"), Content(0));
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(ReadBytes(client_ / ("f" + std::to_string(i))),
                  "the player's f" + std::to_string(i));
    for (auto& e : fs::directory_iterator(client_.Path()))
        EXPECT_EQ(e.path().filename().string().find(".qm-"), std::string::npos);

    server_.Publish("f1", Content(1));
    orders.erase(orders.begin());
    auto pipeline = Start(orders);
    for (size_t i = 0; i < pipeline->Count(); ++i)
        EXPECT_FALSE(pipeline->Deliver(i)) << i;
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(ReadBytes(client_ / ("f" + std::to_string(i))), Content(i));
        EXPECT_EQ(Requests("f" + std::to_string(i)), i == 1 ? 2 : 1) << i; // f1: the 404 and now
    }
    EXPECT_TRUE(fs::is_empty(client_ / ".quillmark" / "partial"));
}

// A copy that an earlier run left whole is used without a request; one
// that turns out wrong is fetched again, whole, in the same pass.
TEST_F(Pipeline, ACopyLeftWholeIsUsedAndAWrongOneFetchedAgain) {
    server_.Publish("good", Content(1));
    server_.Publish("bad", Content(2));
    std::vector<DeliveryOrder> orders = {Order("good", Content(1)), Order("bad", Content(2))};
    const fs::path partials = client_ / ".quillmark" / "partial";
    fs::create_directories(partials);
    test::WriteBytes(partials / FileNameOf(orders[0].sources[0].partial), test::Bzip2(Content(1)));
    test::WriteBytes(partials / FileNameOf(orders[1].sources[0].partial),
                     std::string(static_cast<size_t>(orders[1].sources[0].size), 'g'));
    auto pipeline = Start(orders);
    EXPECT_FALSE(pipeline->Deliver(0));
    EXPECT_FALSE(pipeline->Deliver(1));
    EXPECT_EQ(ReadBytes(client_ / "good"), Content(1));
    EXPECT_EQ(ReadBytes(client_ / "bad"), Content(2));
    EXPECT_EQ(Requests("good"), 0);
    EXPECT_EQ(Requests("bad"), 1);
    EXPECT_TRUE(server_.RangesAsked("bad.bz2").empty());
}

// Folders in messages as the system writes them: the launcher's form of the
// client folder ends in "\\", which a Linux path never holds.
TEST(ShownFolder, TheSystemsFormWithoutTheTrailingSeparator) {
#ifdef _WIN32
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\games\\client\\", "C:\\games\\client"}, {"C:\\", "C:\\"}, {"C:\\a", "C:\\a"}};
#else
    const std::pair<const char*, const char*> cases[] = {
        {"/games/client\\", "/games/client"},
        {"/games/client\\.quillmark\\", "/games/client/.quillmark"},
        {"/", "/"},
        {"/a", "/a"}};
#endif
    for (const auto& [folder, shown] : cases)
        EXPECT_EQ(platform::ShownFolder(folder), shown) << folder;
}

TEST(ShownFolder, ADiskWithoutRoomNamesTheClientFolderSo) {
    test::TempDir client;
    const std::string baseDir = platform::LauncherPath(client.Path()) + "\\";
    try {
        RequireFreeSpace(baseDir, int64_t{1} << 62);
        ADD_FAILURE() << "room enough";
    } catch (const EFailure& e) {
        const std::string told = e.what();
        const std::string end = " MiB free on " + platform::ShownFolder(baseDir);
        ASSERT_GE(told.size(), end.size());
        EXPECT_EQ(told.substr(told.size() - end.size()), end) << told;
        EXPECT_NE(told.back(), '\\') << told;
    }
}

} // namespace
} // namespace qm
