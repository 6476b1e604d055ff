// Whole runs against signed lists on a real HTTP server: what a launcher with
// ListKey takes, what it refuses before fetching anything, and that one
// without it updates from a signed list as before.
#include "engine/client/DigestCache.h"
#include "engine/client/Settings.h"
#include "engine/list/ListPointer.h"
#include "engine/list/ListSignature.h"
#include "engine/run/StatusTexts.h"
#include "engine/worker/UpdateThread.h"
#include "platform/IniFiles.h"
#include "platform/Signatures.h"
#include "platform/SystemFolders.h"
#include "support/Compress.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ListText;

std::string Sha(const std::string& content) {
    return platform::Sha256Hex(content.data(), content.size());
}

class SignedList : public ::testing::Test {
protected:
    using Signer = platform::SigningKeys;

    void SetUp() override {
        platform::SetHostsFolderForTesting(hostsDir_.Path().string());
        test::WriteBytes(hostsDir_ / "hosts", "127.0.0.1 localhost\n");
        test::WriteBytes(client_ / "game.dat", "old game");
        test::WriteBytes(client_ / "launcher", "running launcher");
        test::WriteBytes(client_ / "_settings.ini", "[main]\r\nAtRevision=0\r\n");
    }
    void TearDown() override { platform::SetHostsFolderForTesting(""); }

    // A file on the server and its signed entry "sha256|path|md5|size".
    std::string Publish(const std::string& path, const std::string& content) {
        return Sha(content) + "|" + server_.Publish(path, content);
    }
    ListText List(const std::string& rev, const std::string& content) {
        ListText list;
        list.rev = rev;
        list.critical = {Publish("game.dat", content)};
        return list;
    }
    std::string Signed(const ListText& list, const Signer* by = nullptr) {
        const std::string text = test::UpdateServer::TextOf(list);
        return text + SignatureSection(text, (by ? *by : key_).secretKey, "\r\n");
    }
    // One run with ListKey set to `listKey`; the final status.
    std::string Run(const std::string& listKey) {
        const std::string status = harness_.Run([&](GFilesThread& run) {
            run.BaseDir = client_.BaseDir();
            run.UpdatesUrl = server_.Url();
            run.ListKey = listKey;
            run.SignedRevision = signedRevision_;
            run.OwnExecutable = "launcher";
        });
        signedRevision_ = harness_.Last().SignedRevision;
        hashed_ = harness_.Last().Summary().hashed;
        return status;
    }
    std::string Key(const Signer& keys) const { return FormatPublicKey(keys.publicKey); }
    std::string StoredSignedRevision() const {
        return platform::ReadProfileString((client_ / "_settings.ini").string(), "main",
                                           kSignedRevision, "");
    }
    // Requests for anything but the list, from the `from`th request on.
    int FileRequests(size_t from) {
        const std::vector<std::string> requests = server_.Http().Requests();
        int n = 0;
        for (size_t i = from; i < requests.size(); ++i)
            n += requests[i].find("files.lst") == std::string::npos;
        return n;
    }

    Signer key_ = platform::NewSigningKeys();
    int32_t signedRevision_ = 0;
    int hashed_ = 0; // files the last run read to their digests
    test::UpdateServer server_;
    test::TempDir client_;
    test::TempDir hostsDir_;
    test::RunHarness harness_;
    test::RecordingView& view_ = harness_.view;
    test::RecordingReport& report_ = harness_.report;
};

TEST_F(SignedList, TakenAndItsRevisionRemembered) {
    ListText list = List("4", "new game");
    // The running launcher is the one the list names: nothing to fetch.
    list.self = {Sha("running launcher") + "|launcher|" + test::Md5Hex("running launcher") + "|9"};
    server_.WriteRawList(Signed(list));
    EXPECT_EQ(Run(Key(key_)), status::kAllUpdated);
    EXPECT_EQ(test::ReadBytes(client_ / "game.dat"), "new game");
    EXPECT_EQ(StoredSignedRevision(), "4");
    EXPECT_TRUE(report_.problems.empty()) << report_.problems.front();
    EXPECT_EQ(server_.Http().CountRequests("/launcher.bz2"), 0);
}

// Each is refused before a single file is asked for, with its reason; the
// hosts the list names stay as they were.
TEST_F(SignedList, WhatIsRefusedFetchesAndReplacesNothing) {
    ListText list = List("4", "evil game");
    list.modHosts = "1";
    list.hosts = {"6.6.6.6|login.example"};
    const std::string good = Signed(list);
    std::string edited = good;
    edited[edited.find("Rev|4") + 4] = '9';
    ListText unsha = list;
    unsha.critical = {server_.Publish("game.dat", "evil game")};
    const Signer stranger = platform::NewSigningKeys();
    struct Case {
        const char* name;
        std::string served;
        std::string listKey;
        const char* why;
    } cases[] = {
        {"no signature", test::UpdateServer::TextOf(list), Key(key_), "carries no signature"},
        {"edited by one byte", edited, Key(key_), "changed after it was signed"},
        {"signed by an unknown key", Signed(list, &stranger), Key(key_), "does not hold"},
        {"cut short", good.substr(0, good.size() - 14), Key(key_), "cut short"},
        {"doubled", good + good.substr(good.find("[signature]")), Key(key_), "goes on after"},
        {"no SHA-256 fields", Signed(unsha), Key(key_), "SHA-256"},
        {"a ListKey of the wrong length", good, "ed25519:AAAA", "not 32 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server_.Http().Requests().size();
        server_.WriteRawList(c.served);
        SetUp();
        EXPECT_EQ(Run(c.listKey), status::kUpdateFailed);
        EXPECT_TRUE(report_.Told(c.why)) << testing::PrintToString(report_.problems);
        EXPECT_EQ(FileRequests(before), 0);
        EXPECT_EQ(test::ReadBytes(client_ / "game.dat"), "old game");
        EXPECT_EQ(test::ReadBytes(hostsDir_ / "hosts"), "127.0.0.1 localhost\n");
        EXPECT_FALSE(fs::exists(client_ / "files.lst"));
    }
}

TEST_F(SignedList, AnOlderListSentAgainIsRefused) {
    const std::string old = Signed(List("4", "game 4"));
    server_.WriteRawList(Signed(List("5", "game 5")));
    EXPECT_EQ(Run(Key(key_)), status::kAllUpdated);
    server_.WriteRawList(old);
    EXPECT_EQ(Run(Key(key_)), status::kUpdateFailed);
    EXPECT_TRUE(report_.Told("older than 5")) << testing::PrintToString(report_.problems);
    EXPECT_EQ(test::ReadBytes(client_ / "game.dat"), "game 5");
    // The same list again is no replay.
    server_.WriteRawList(Signed(List("5", "game 5")));
    EXPECT_EQ(Run(Key(key_)), "");
}

// The pointer is held to what the list is: signed by a key ListKey holds,
// not older than the last signed list completed; then a start with nothing
// new asks for it alone.
TEST_F(SignedList, ThePointerIsVerifiedAsTheListIs) {
    const std::string four = Signed(List("4", "game 4"));
    const std::string oldPointer = server_.WritePointedList(four, {}, key_.secretKey);
    const std::string five = Signed(List("5", "game 5"));
    server_.WritePointedList(five, {four}, key_.secretKey);
    EXPECT_EQ(Run(Key(key_)), status::kAllUpdated);
    server_.Http().ClearRequests();
    EXPECT_EQ(Run(Key(key_)), "");
    EXPECT_EQ(server_.Http().Requests(), std::vector<std::string>{"/files.lst.ptr"});
    const std::string goodPointer = test::ReadBytes(server_.Folder() / kPointerFile);
    const Signer stranger = platform::NewSigningKeys();
    ListPointer strangers = ListPointer::Parse(goodPointer);
    struct Case {
        const char* name;
        std::string pointer;
        const char* why;
    } cases[] = {
        {"unsigned", strangers.Format(), "the pointer carries no signature"},
        {"signed by an unknown key",
         strangers.Format() + SignatureSection(strangers.Format(), stranger.secretKey, "\r\n"),
         "the pointer is signed with a key that ListKey does not hold"},
        {"an older one sent again", oldPointer, "an old pointer sent again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.PutRaw(kPointerFile, c.pointer);
        const size_t before = server_.Http().Requests().size();
        EXPECT_EQ(Run(Key(key_)), status::kUpdateFailed);
        EXPECT_TRUE(report_.Told(c.why)) << testing::PrintToString(report_.problems);
        EXPECT_EQ(FileRequests(before), 0);
        EXPECT_EQ(test::ReadBytes(client_ / "game.dat"), "game 5");
    }
}

TEST_F(SignedList, AKeyChangeWithTwoKeys) {
    const Signer next = platform::NewSigningKeys();
    const std::string both = Key(key_) + " " + Key(next);
    server_.WriteRawList(Signed(List("1", "by the old key")));
    EXPECT_EQ(Run(both), status::kAllUpdated);
    server_.WriteRawList(Signed(List("2", "by the new key"), &next));
    EXPECT_EQ(Run(both), status::kAllUpdated);
    EXPECT_EQ(test::ReadBytes(client_ / "game.dat"), "by the new key");
    // Once the old key is dropped, its lists are refused.
    server_.WriteRawList(Signed(List("3", "by the old key again")));
    EXPECT_EQ(Run(Key(next)), status::kUpdateFailed);
}

// The digest cache keeps the SHA-256 of a signed list's files, and an MD5
// never vouches for a SHA-256.
TEST_F(SignedList, TheDigestCacheKeepsEachKindOfDigest) {
    harness_.clock.Advance(std::chrono::nanoseconds(kSettleNs)); // the test's files have settled
    server_.WriteRawList(Signed(List("1", "old game")));
    EXPECT_EQ(Run(""), "");
    EXPECT_EQ(hashed_, 1);
    EXPECT_EQ(Run(""), "");
    EXPECT_EQ(hashed_, 0); // vouched for by its MD5, or its SHA-256 where that reads faster
    EXPECT_EQ(Run(Key(key_)), "");
    EXPECT_EQ(hashed_, Sha256ReadsFaster() ? 0 : 1); // a cache of its MD5 only says nothing
    EXPECT_EQ(Run(Key(key_)), "");
    EXPECT_EQ(hashed_, 0);
}

TEST_F(SignedList, ALauncherWithoutListKeyTakesItAsBefore) {
    server_.WriteRawList(Signed(List("4", "new game")));
    EXPECT_EQ(Run(""), status::kAllUpdated);
    EXPECT_EQ(test::ReadBytes(client_ / "game.dat"), "new game");
    EXPECT_EQ(StoredSignedRevision(), "");
}

// A file (or the launcher itself) whose MD5 is the list's but whose SHA-256
// is not: never put in place.
TEST_F(SignedList, TheMd5AloneIsNotEnough) {
    ListText list;
    list.rev = "2";
    const std::string entry = server_.Publish("game.dat", "forged game");
    list.critical = {Sha("something else") + "|" + entry};
    const std::string self = server_.Publish("launcher", "forged launcher");
    list.self = {Sha("the real launcher") + "|" + self};
    server_.WriteRawList(Signed(list));
    EXPECT_EQ(Run(Key(key_)), status::kUpdateFailed);
    EXPECT_TRUE(report_.Told("SHA-256")) << testing::PrintToString(report_.problems);
    EXPECT_EQ(test::ReadBytes(client_ / "game.dat"), "old game");
    EXPECT_EQ(test::ReadBytes(client_ / "launcher"), "running launcher");
    EXPECT_FALSE(fs::exists(client_ / "launcher.New"));
    EXPECT_FALSE(fs::exists(client_ / "Update.bat"));

    // The running launcher itself is judged by its SHA-256: an MD5 that
    // matches does not make it the launcher the list names.
    const int fetched = server_.Http().CountRequests("/launcher.bz2");
    list.self = {Sha("another launcher") + "|launcher|" + test::Md5Hex("running launcher") + "|9"};
    server_.WriteRawList(Signed(list));
    Run(Key(key_));
    EXPECT_EQ(server_.Http().CountRequests("/launcher.bz2"), fetched + 1);
    EXPECT_EQ(test::ReadBytes(client_ / "launcher"), "running launcher");
}

} // namespace
} // namespace qm
