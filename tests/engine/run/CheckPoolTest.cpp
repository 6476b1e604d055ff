// The check pass's pool on its own: the verdicts of a section's lines,
// found on every core and read in the list's order, with the digest cache
// vouching where it may.
#include "engine/run/CheckPool.h"
#include "engine/client/DigestCache.h"
#include "engine/content/Md5.h"
#include "platform/Signatures.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qm {
namespace {

using test::TempDir;
using test::WriteBytes;
using Verdict = CheckPool::Verdict;

class Pool : public ::testing::Test {
protected:
    // Files made by the test are trusted as soon as they are made: the
    // clock is as far on as settling takes.
    void SetUp() override { clock_.Advance(std::chrono::nanoseconds(kSettleNs)); }

    std::vector<Verdict> Verdicts(const StringList& lines, DigestCache* cache, bool useCache,
                                  bool signedList = false) {
        CheckPool pool(lines, client_.BaseDir(), cache, useCache, signedList, stop_);
        std::vector<Verdict> verdicts;
        hashed_ = 0;
        for (int i = 0; i < lines.Count(); ++i) {
            verdicts.push_back(pool.Wait(i));
            hashed_ += pool.Hashed(i);
        }
        return verdicts;
    }

    TempDir client_;
    test::TestClock clock_;
    StopFlag stop_;
    int hashed_ = 0;
};

TEST_F(Pool, VerdictsInTheListsOrderAndTheCacheVouchesOnlyForItsKind) {
    StringList lines;
    for (int i = 0; i < 200; ++i) {
        const std::string content = "file " + std::to_string(i);
        WriteBytes(client_ / ("f" + std::to_string(i)), i % 3 == 0 ? "changed" : content);
        lines.Add("f" + std::to_string(i) + "|" + Md5Hex(content) + "|9");
    }
    lines.Add("missing.dat|" + Md5Hex("m") + "|1");
    lines.Add("..\\outside.dat|" + Md5Hex("o") + "|1");
    lines.Add("too|few");
    std::vector<Verdict> expected;
    for (int i = 0; i < 200; ++i)
        expected.push_back(i % 3 == 0 ? Verdict::Stale : Verdict::Fresh);
    expected.insert(expected.end(), {Verdict::Stale, Verdict::Stale, Verdict::Malformed});

    DigestCache cache(client_.BaseDir(), clock_);
    EXPECT_EQ(Verdicts(lines, &cache, true), expected);
    EXPECT_EQ(hashed_, 200); // every file that is there, once
    EXPECT_EQ(Verdicts(lines, &cache, true), expected);
    EXPECT_EQ(hashed_, 67); // the good ones vouched for; the stale ones hashed again
    EXPECT_EQ(Verdicts(lines, &cache, false), expected);
    EXPECT_EQ(hashed_, 200); // a full check trusts no cache

    // An MD5 in the cache says nothing of a signed list's SHA-256.
    StringList signedLines;
    signedLines.Add(platform::Sha256Hex("file 1", 6) + "|f1|" + Md5Hex("file 1") + "|9");
    signedLines.Add(platform::Sha256Hex("file 0", 6) + "|f0|" + Md5Hex("file 0") + "|9");
    EXPECT_EQ(Verdicts(signedLines, &cache, true, true),
              (std::vector<Verdict>{Verdict::Fresh, Verdict::Stale}));
    EXPECT_EQ(hashed_, 2);
}

// An unsigned list's entries may carry a SHA-256 beside the MD5: the check
// may judge by it where it reads faster, but the MD5 is the list's own
// digest and has the last word where the two disagree; what the check
// found is of the kind it judged by, so that a patch's base is told by it.
TEST_F(Pool, AnUnsignedListsMd5HasTheLastWord) {
    WriteBytes(client_ / "good", "good");
    WriteBytes(client_ / "stale", "stale");
    StringList lines;
    lines.Add(platform::Sha256Hex("good", 4) + "|good|" + Md5Hex("good") + "|9");
    lines.Add(platform::Sha256Hex("wrong", 5) + "|good|" + Md5Hex("good") + "|9");
    lines.Add(platform::Sha256Hex("new", 3) + "|stale|" + Md5Hex("new") + "|9");
    CheckPool pool(lines, client_.BaseDir(), nullptr, false, false, stop_);
    EXPECT_EQ(pool.Wait(0), Verdict::Fresh);
    EXPECT_EQ(pool.Wait(1), Verdict::Fresh);
    EXPECT_EQ(pool.Wait(2), Verdict::Stale);
    EXPECT_EQ(pool.Found(2),
              Sha256ReadsFaster() ? platform::Sha256Hex("stale", 5) : Md5Hex("stale"));
}

TEST_F(Pool, AStoppedCheckRaisesInsteadOfAVerdict) {
    StringList lines;
    for (int i = 0; i < 100; ++i) {
        WriteBytes(client_ / ("f" + std::to_string(i)), std::string(100000, 'x'));
        lines.Add("f" + std::to_string(i) + "|" + Md5Hex("y") + "|9");
    }
    stop_.Stop();
    CheckPool pool(lines, client_.BaseDir(), nullptr, false, false, stop_);
    EXPECT_THROW(pool.Wait(99), EStopped);
}

} // namespace
} // namespace qm
