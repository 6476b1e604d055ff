// The digest cache: a start after a revision bump hashes only what changed,
// and nothing that could have changed unseen is ever trusted.
#include "engine/client/DigestCache.h"
#include "engine/worker/UpdateThread.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace qm {
namespace {

using test::ListText;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
            const std::string content = std::string("content of ") + name;
            WriteBytes(client_ / name, content);
            entries_.push_back(server_.Publish(name, content));
        }
        Publish("1");
    }
    // From now on a file is trusted as soon as it is made, not after the
    // usual wait: the clock is as far on as settling takes.
    void Settle() { harness_.clock.Advance(std::chrono::nanoseconds(kSettleNs)); }

    void Publish(const std::string& rev) {
        ListText list;
        list.rev = rev;
        list.normal = entries_;
        server_.WriteList(list);
    }
    // One run; how many files it hashed.
    int Hashed(int32_t atRevision, bool full = false, const fs::path& folder = {}) {
        harness_.Run([&](GFilesThread& run) {
            run.BaseDir = (folder.empty() ? client_.Path() : folder).string() + "\\";
            run.UpdatesUrl = server_.Url();
            run.AtRevision = atRevision;
            run.FullCheck = full;
        });
        EXPECT_NE(harness_.Last().Outcome(), RunOutcome::Failed);
        return harness_.Last().Summary().hashed;
    }

    test::UpdateServer server_;
    TempDir client_;
    std::vector<std::string> entries_;
    test::RunHarness harness_;
};

TEST_F(Cache, ARevisionBumpHashesOnlyWhatChanged) {
    Settle();
    EXPECT_EQ(Hashed(0), 3); // a cold start hashes everything
    Publish("2");
    EXPECT_EQ(Hashed(1), 0);                // nothing changed since: the cache vouches
    EXPECT_EQ(Hashed(1, /*full=*/true), 3); // "Check files" trusts no cache
}

TEST_F(Cache, AnythingThatMayHaveChangedIsHashedAgain) {
    Settle();
    EXPECT_EQ(Hashed(0), 3);
    // Touched: the same content, new times.
    fs::last_write_time(client_ / "a.dat", fs::file_time_type::clock::now());
    // Changed, same size, and its modification time set back: the change
    // time tells.
    const auto written = fs::last_write_time(client_ / "b.dat");
    WriteBytes(client_ / "b.dat", "CONTENT OF b.dat");
    fs::last_write_time(client_ / "b.dat", written);
    Publish("2");
    EXPECT_EQ(Hashed(1), 2);
    EXPECT_EQ(ReadBytes(client_ / "b.dat"), "content of b.dat"); // found stale and fetched
}

// What a run has just written and verified is trusted at the next start,
// young as it is (the files' clock is fine enough to show any later change).
TEST_F(Cache, WhatARunWroteIsTrustedAtTheNextStart) {
    fs::remove_all(client_.Path());
    fs::create_directories(client_.Path());
    EXPECT_EQ(Hashed(0), 0); // nothing there to hash: all fetched
    EXPECT_EQ(ReadBytes(client_ / "b.dat"), "content of b.dat");
    EXPECT_EQ(Hashed(0), 0);
    WriteBytes(client_ / "b.dat", "changed by the player");
    EXPECT_EQ(Hashed(0), 1);
}

// A file changed just before its stamp was taken may change again unseen
// within the same tick of its times: it is hashed at every start until it
// has settled, and trusted from then on.
TEST_F(Cache, AYoungFileIsTrustedOnlyOnceItHasSettled) {
    EXPECT_EQ(Hashed(0), 3);
    Settle();
    Publish("2");
    EXPECT_EQ(Hashed(1), 3); // not kept when they were young
    Publish("3");
    EXPECT_EQ(Hashed(2), 0);
}

TEST_F(Cache, ADamagedOrForeignCacheIsNoCache) {
    Settle();
    EXPECT_EQ(Hashed(0), 3);
    const fs::path file = client_ / ".quillmark" / "digests";
    std::string bytes = ReadBytes(file);
    bytes[bytes.size() - 5] ^= 1;
    WriteBytes(file, bytes);
    Publish("2");
    EXPECT_EQ(Hashed(1), 3);

    // The whole client copied elsewhere, the launcher's folder with it.
    TempDir elsewhere;
    fs::copy(client_.Path(), elsewhere / "client", fs::copy_options::recursive);
    Publish("3");
    EXPECT_EQ(Hashed(2, false, elsewhere / "client"), 3);
}

} // namespace
} // namespace qm
