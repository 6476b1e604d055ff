#include "common/TextRoutines.h"
#include "engine/client/LauncherFolder.h"
#include "engine/client/Settings.h"
#include "engine/delivery/Transport.h"
#include "engine/worker/UpdateThread.h"
#include "platform/IniFiles.h"
#include "platform/SystemFolders.h"
#include "support/Compress.h"
#include "support/HttpServer.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"
#include "support/TestClock.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace qm {
namespace {

using test::ChangeDir;
using test::kFailed;
using test::kUpdated;
using test::ListText;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

class UpdateRun : public ::testing::Test {
protected:
    struct Options {
        int32_t atRevision;
        bool fullCheck;
        int32_t createBackup;
        std::optional<std::string> url;
    };
    static Options Revision(int32_t atRevision, bool full = false, int32_t backup = 0) {
        return {atRevision, full, backup, std::nullopt};
    }
    static Options Url(std::string url) { return {0, false, 0, std::move(url)}; }

    std::string Run() { return Run(Revision(0)); }
    // One run in the client folder, as the window starts it; the final status.
    std::string Run(const Options& options) {
        return harness_.Run([&](GFilesThread& run) {
            run.BaseDir = client_.BaseDir();
            run.UpdatesUrl = options.url.value_or(server_.Url());
            run.AtRevision = options.atRevision;
            run.FullCheck = options.fullCheck;
            run.CreateBackup = options.createBackup;
        });
    }

    // What a run must never leave among the client's files: the list, its
    // compressed copy, compressed client files, half-written files. (Its
    // own folder may keep partial downloads for the next run.)
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(client_.Path());
             it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == ".quillmark") {
                it.disable_recursion_pending();
                continue;
            }
            const auto& entry = *it;
            const std::string name = entry.path().filename().string();
            if (name.rfind("files.lst", 0) == 0 || entry.path().extension() == ".bz2" ||
                name.find(".qm-") != std::string::npos)
                found.push_back(name);
        }
        return found;
    }

    std::string Client(const std::string& path) const { return ReadBytes(client_ / path); }
    std::vector<std::string> Revisions() const { return view_.Events("revision:"); }

    test::UpdateServer server_;
    TempDir client_;
    test::RunHarness harness_;
    test::RecordingView& view_ = harness_.view;
};

TEST_F(UpdateRun, FreshClientIsBroughtUpToTheList) {
    ListText list;
    list.rev = "5";
    list.critical = {server_.Publish("system\\l2.exe", "game binary")};
    list.normal = {server_.Publish("system\\data\\sky.utx", test::TextLike(200000, 1)),
                   server_.Publish("readme.txt", "hello")};
    server_.WriteList(list);

    EXPECT_EQ(Run(), kUpdated);
    EXPECT_EQ(Client("system/l2.exe"), "game binary");
    EXPECT_EQ(Client("system/data/sky.utx"), test::TextLike(200000, 1));
    EXPECT_EQ(Client("readme.txt"), "hello");
    EXPECT_EQ(Revisions(), std::vector<std::string>{"revision:5"});
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(view_.position[kFileGauge], 0);
    EXPECT_EQ(view_.position[kTotalGauge], 0);
    const auto statuses = view_.Events("status:");
    EXPECT_EQ(statuses.front(), "status:Downloading updates list");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "status:Checking system\\data\\sky.utx"),
              statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "status:Extracting readme.txt"),
              statuses.end());
    // Fetched with "/" in the URL.
    EXPECT_EQ(server_.Http().CountRequests("/system/data/sky.utx.bz2"), 1);

    // A second run with the stored revision finds nothing stale: no final
    // text, no "files_normal" check, nothing stored.
    EXPECT_EQ(Run(Revision(5)), "");
    EXPECT_TRUE(Revisions().empty());
    EXPECT_TRUE(view_.Events("status:Checking readme.txt").empty());
    EXPECT_EQ(view_.Events("status:Checking system\\l2.exe").size(), 1u);
}

// A list below the revision completed is taken as it is, never lowering
// it, and said: both revisions, and what the admin should do.
TEST_F(UpdateRun, RevisionDecidesWhetherOrdinaryFilesAreChecked) {
    ListText list;
    list.rev = "10";
    list.normal = {server_.Publish("a.txt", "A")};
    server_.WriteList(list);
    const std::string below = "the list's revision 10 is below 12, the revision this client last "
                              "completed: ";
    struct Case {
        int32_t atRevision;
        bool full;
        const char* status;
        std::vector<std::string> revisions;
        std::string told; // empty: nothing of the list's revision
    } cases[] = {
        {10, false, "", {}, ""}, // equal: not checked, nothing stored
        {12,
         false,
         "",
         {},
         below + "its ordinary files are not checked (a full check does), and 12 "
                 "stays stored. A server restored from a backup, or a first "
                 "publish into a new folder, does this: its admin should "
                 "publish again with a revision above 12 (quillmark-publish "
                 "--rev 13)"},
        {12, true, kUpdated, {}, below + "its files are checked all the same"},
        {10, true, kUpdated, {}, ""},              // full check at the same revision
        {9, false, kUpdated, {"revision:10"}, ""}, // newer list
    };
    for (const Case& c : cases) {
        fs::remove(client_ / "a.txt");
        EXPECT_EQ(Run(Revision(c.atRevision, c.full)), c.status) << c.atRevision << c.full;
        EXPECT_EQ(Revisions(), c.revisions) << c.atRevision << c.full;
        EXPECT_EQ(fs::exists(client_ / "a.txt"), std::string(c.status) == kUpdated);
        std::string told;
        for (const std::string& line : harness_.report.problems)
            if (line.find("the list's revision") != std::string::npos)
                told += line;
        if (c.told.empty())
            EXPECT_EQ(told, "") << c.atRevision << c.full;
        else
            EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
    }
}

// A player follows a channel's list beside the live one, and a channel's
// revisions are its own: moved to another channel than its revisions were
// stored for, it starts from none (and checks every file), and the
// channel is stored after the revision. A name that is no channel's is
// refused before anything is asked.
TEST_F(UpdateRun, AChannelsReleaseAndRevisionsAreItsOwn) {
    ListText live;
    live.rev = "10";
    live.normal = {server_.Publish("a.txt", "A")};
    server_.WriteList(live);
    ListText test;
    test.rev = "3";
    test.normal = {server_.Publish("b.txt", "B")};
    server_.PutRaw("channels/test/files.lst.bz2", test::Bzip2(test::UpdateServer::TextOf(test)));
    const struct {
        const char* settings;
        const char* status;
        std::vector<std::string> revisions;
        const char* fetched; // the file the run brought
        const char* atChannel;
    } cases[] = {
        {"Channel=test\r\nAtRevision=10\r\n", kUpdated, {"revision:3"}, "b.txt", "test"},
        {"Channel=test\r\nAtChannel=test\r\nAtRevision=10\r\n", "", {}, nullptr, "test"},
        {"Channel=\r\nAtChannel=test\r\nAtRevision=3\r\n", kUpdated, {"revision:10"}, "a.txt", ""},
        {"AtRevision=9\r\n", kUpdated, {"revision:10"}, "a.txt", ""},
        {"Channel=../x\r\nAtRevision=10\r\n", kFailed, {}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        fs::remove(client_ / "a.txt");
        fs::remove(client_ / "b.txt");
        WriteBytes(client_ / kSettingsFileName, std::string("[main]\r\n") + c.settings);
        SettingsList settings;
        for (const std::string& value : {client_.BaseDir(), std::string(), server_.Url(),
                                         std::string("Game"), std::string("1"), std::string("0")})
            settings.Add(value);
        settings.Add(
            platform::ReadProfileString(settings.FileName(), kSettingsSection, "AtRevision", "0"));
        settings.Add("game.exe");
        EXPECT_EQ(harness_.Run([&](GFilesThread& run) { run.CopySettings(settings, false); }),
                  c.status);
        EXPECT_EQ(Revisions(), c.revisions);
        for (const char* file : {"a.txt", "b.txt"})
            EXPECT_EQ(fs::exists(client_ / file), c.fetched && std::string(c.fetched) == file)
                << file;
        EXPECT_EQ(
            platform::ReadProfileString(settings.FileName(), kSettingsSection, kAtChannel, ""),
            c.atChannel);
    }
    bool said = false;
    for (const std::string& line : harness_.report.problems)
        said |= line.find("Channel in _settings.ini: channel \"../x\": a channel's name is") !=
                std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(UpdateRun, UpdatesUrlGetsItsSlash) {
    ListText list;
    list.critical = {server_.Publish("a.txt", "A")};
    server_.WriteList(list);
    std::string url = server_.Url();
    url.pop_back();
    EXPECT_EQ(Run(Url(url)), kUpdated);
    EXPECT_EQ(Client("a.txt"), "A");
}

TEST_F(UpdateRun, ListThatCannotBeFetchedOrUnpacked) {
    struct Case {
        const char* name;
        std::string url;
        bool serveJunk;
    } cases[] = {
        {"empty url", "", false},
        {"refused", "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/", false},
        {"not bzip2", "", true},
    };
    for (const Case& c : cases) {
        WriteBytes(client_ / "files.lst", "[settings]\nRev|99\n[/settings]\n"); // a stale list
        if (c.serveJunk)
            server_.PutRaw("files.lst.bz2", "<html>404</html>");
        EXPECT_EQ(Run(Url(c.serveJunk ? server_.Url() : c.url)), kFailed) << c.name;
        EXPECT_FALSE(fs::exists(client_ / "files.lst")) << c.name;
        EXPECT_TRUE(Revisions().empty()) << c.name;
        EXPECT_TRUE(view_.Events("status:Checking").empty()) << c.name;
    }
}

TEST_F(UpdateRun, ErrorsInAStepEndTheRunWithoutStoringTheRevision) {
    const std::string good = server_.Publish("a.txt", "A");
    const std::string digest = test::Md5Hex("A");
    struct Case {
        const char* name;
        std::string listText;
    } cases[] = {
        {"Rev missing", "[settings]\nModHosts|0\n[/settings]\n"},
        {"Rev not an integer", "[settings]\nRev|x1\nModHosts|0\n[/settings]\n"},
        {"ModHosts missing", "[settings]\nRev|3\n[/settings]\n"},
        {"entry with two fields",
         "[settings]\nRev|3\nModHosts|0\n[/settings]\n[files_critical]\na.txt|" + digest +
             "\n[/files_critical]\n"},
        {"stale entry with a bad size",
         "[settings]\nRev|3\nModHosts|0\n[/settings]\n[files_critical]\nnew.txt|" + digest +
             "|big\n[/files_critical]\n"},
        {"negative size", "[settings]\nRev|3\nModHosts|0\n[/settings]\n[files_critical]\nnew.txt|" +
                              digest + "|-5\n[/files_critical]\n"},
        {"folder blocked by a file",
         "[settings]\nRev|3\nModHosts|0\n[/settings]\n[files_critical]\nblock\\a.txt|" + digest +
             "|5\n[/files_critical]\n"},
        {"self entry with two fields",
         "[settings]\nRev|3\nModHosts|0\n[/settings]\n[self]\nx|y\n[/self]\n"},
    };
    WriteBytes(client_ / "block", "a file where a folder should be");
    for (const Case& c : cases) {
        server_.WriteRawList(c.listText);
        EXPECT_EQ(Run(), kFailed) << c.name;
        EXPECT_TRUE(Revisions().empty()) << c.name;
        EXPECT_TRUE(Leftovers().empty()) << c.name;
    }
}

// A file that cannot be fetched after every try ends the pass: nothing is
// started after it (what was already under way may still land). A pass that
// failed is not recorded as done.
TEST_F(UpdateRun, AFailedDownloadStopsThePassAndTheRevisionIsNotStored) {
    ListText list;
    list.rev = "4";
    list.critical = {server_.Publish("one.txt", "1"),
                     "broken\\two.txt|" + test::Md5Hex("2") + "|9"};
    for (int i = 0; i < 40; ++i)
        list.critical.push_back(server_.Publish("later" + std::to_string(i) + ".txt", "L"));
    server_.WriteList(list);
    EXPECT_EQ(Run(), kFailed);
    EXPECT_EQ(Client("one.txt"), "1");
    EXPECT_FALSE(fs::exists(client_ / "broken" / "two.txt"));
    EXPECT_EQ(server_.Http().CountRequests("/broken/two.txt.bz2"), kFetchAttempts);
    EXPECT_EQ(server_.Http().CountRequests("/later39.txt.bz2"), 0);
    EXPECT_TRUE(Revisions().empty());
    EXPECT_TRUE(Leftovers().empty());
}

// The next start checks the ordinary files again: the revision of a failed
// pass was not stored, so what it could not fetch is fetched now.
TEST_F(UpdateRun, AFailedPassIsTakenUpAgainByTheNextStart) {
    ListText list;
    list.rev = "8";
    list.normal = {server_.Publish("a.dat", "A"), server_.Publish("b.dat", "B")};
    server_.WriteList(list);
    server_.FailNext("b.dat.bz2", kFetchAttempts, {test::Fault::Kind::ServerError});
    EXPECT_EQ(Run(Revision(7)), kFailed);
    EXPECT_TRUE(Revisions().empty());
    EXPECT_FALSE(fs::exists(client_ / "b.dat"));
    // The window still hands over the revision read at start: 7.
    EXPECT_EQ(Run(Revision(7)), kUpdated);
    EXPECT_EQ(Client("b.dat"), "B");
    EXPECT_EQ(Revisions(), std::vector<std::string>{"revision:8"});
}

TEST_F(UpdateRun, BadFilesMarkTheRunFailedAndTheRestIsStillUpdated) {
    ListText list;
    list.rev = "2";
    server_.PutRaw("junk.txt.bz2", "not bzip2 at all");
    const std::string mismatch = server_.Publish("wrong.txt", "served content");
    list.critical = {
        "junk.txt|" + test::Md5Hex("x") + "|16", // unpack fails
        "wrong.txt|" + test::Md5Hex("listed content") + "|" +
            mismatch.substr(mismatch.rfind('|') + 1),
        "upper.txt|" + std::string("0CC175B9C0F1B6A831C399E269772661") + "|5", // digest in capitals
        server_.Publish("good.txt", "good"),
    };
    server_.PutRaw("upper.txt.bz2", test::Bzip2("a"));
    server_.WriteList(list);
    EXPECT_EQ(Run(), kFailed);
    EXPECT_EQ(Client("good.txt"), "good");
    // Unpacked and found different: never put in place.
    EXPECT_FALSE(fs::exists(client_ / "wrong.txt"));
    EXPECT_FALSE(fs::exists(client_ / "upper.txt"));
    EXPECT_FALSE(fs::exists(client_ / "junk.txt"));
    EXPECT_TRUE(Revisions().empty());
    EXPECT_TRUE(Leftovers().empty());

    // The next check finds the wrong and the upper-case ones stale again.
    EXPECT_EQ(Run(Revision(2)), kFailed);
    EXPECT_EQ(server_.Http().CountRequests("/wrong.txt.bz2"), 2);
    EXPECT_EQ(server_.Http().CountRequests("/upper.txt.bz2"), 2);
    EXPECT_EQ(server_.Http().CountRequests("/good.txt.bz2"), 1);
}

TEST_F(UpdateRun, EntriesLeadingOutsideTheClientAreNeverFetched) {
    TempDir outer;
    fs::create_directory(outer / "client");
    const std::string digest = test::Md5Hex("evil");
    server_.PutRaw("evil.txt.bz2", test::Bzip2("evil"));
    ListText list;
    list.rev = "3";
    list.critical = {
        "..\\evil.txt|" + digest + "|5",       "sub\\..\\..\\evil.txt|" + digest + "|5",
        "sub/../../evil.txt|" + digest + "|5", "\\evil.txt|" + digest + "|5",
        "C:evil.txt|" + digest + "|5",         ".. \\evil.txt|" + digest + "|5",
        server_.Publish("fine.txt", "fine")};
    server_.WriteList(list);

    EXPECT_EQ(harness_.Run([&](GFilesThread& run) {
        run.BaseDir = (outer / "client").string() + "\\";
        run.UpdatesUrl = server_.Url();
    }),
              kFailed);
    EXPECT_EQ(ReadBytes(outer / "client" / "fine.txt"), "fine");
    std::vector<std::string> outside;
    for (auto& e : fs::directory_iterator(outer.Path()))
        outside.push_back(e.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"client"});
    for (const std::string& r : server_.Http().Requests())
        EXPECT_EQ(r.find("evil"), std::string::npos) << r;
    EXPECT_TRUE(view_.Events("revision:").empty());
}

TEST_F(UpdateRun, BackupsKeepThePreviousContent) {
    ListText list;
    list.rev = "7";
    list.normal = {server_.Publish("system\\a.dat", "new A"), server_.Publish("b.dat", "new B")};
    server_.WriteList(list);
    fs::create_directories(client_ / "system");
    WriteBytes(client_ / "system" / "a.dat", "old A");
    fs::create_directories(client_ / "backup" / "stale");
    WriteBytes(client_ / "backup" / "stale" / "junk", "from an earlier run");

    EXPECT_EQ(Run(Revision(6, false, 1)), kUpdated);
    EXPECT_EQ(Client("system/a.dat"), "new A");
    EXPECT_EQ(Client("backup/system/a.dat"), "old A");
    EXPECT_FALSE(fs::exists(client_ / "backup" / "b.dat")); // there was nothing to keep
    // Copies of earlier updates went once this one completed.
    EXPECT_FALSE(fs::exists(client_ / "backup" / "stale"));

    // A run that does not check "files_normal" adds to the folder, and a
    // newer copy overwrites an older one.
    list.critical = {server_.Publish("b.dat", "newer B")};
    server_.WriteList(list);
    EXPECT_EQ(Run(Revision(7, false, 1)), kUpdated);
    EXPECT_EQ(Client("backup/b.dat"), "new B");
    EXPECT_EQ(Client("backup/system/a.dat"), "old A");
}

// An update that does not complete (a file that cannot be fetched, a run
// killed or out of disk) keeps every copy it made, also through the run that
// completes it; only an update that comes after it and completes removes
// them, saying so in the log.
TEST_F(UpdateRun, BackupsOfAnUpdateGoOnlyOnceALaterOneCompleted) {
    for (const char* name : {"a.dat", "b.dat", "c.dat"})
        WriteBytes(client_ / name, std::string("old ") + name);
    fs::create_directories(client_ / "backup");
    WriteBytes(client_ / "backup" / "earlier.dat", "a copy from an earlier update");
    ListText list;
    list.rev = "2";
    list.normal = {server_.Publish("a.dat", "two a"), server_.Publish("b.dat", "two b"),
                   server_.Publish("c.dat", "two c")};
    server_.WriteList(list);
    server_.FailNext("b.dat.bz2", 99, {test::Fault::Kind::ServerError});
    EXPECT_EQ(Run(Revision(1, false, 1)), kFailed); // the pass ends at b.dat
    EXPECT_EQ(Client("a.dat"), "two a");
    EXPECT_EQ(Client("backup/a.dat"), "old a.dat");
    EXPECT_EQ(Client("backup/earlier.dat"), "a copy from an earlier update");

    server_.FailNext("b.dat.bz2", 0, {test::Fault::Kind::ServerError});
    EXPECT_EQ(Run(Revision(1, false, 1)), kUpdated); // the same update, completed
    for (const char* name : {"a.dat", "b.dat", "c.dat"})
        EXPECT_EQ(Client(std::string("backup/") + name), std::string("old ") + name) << name;
    EXPECT_FALSE(fs::exists(client_ / "backup" / "earlier.dat"));
    const std::string log = ReadBytes(client_ / ".quillmark" / "quillmark.log");
    EXPECT_NE(log.find("removed 1 backup copies of earlier updates: earlier.dat"),
              std::string::npos)
        << log;

    list.rev = "3";
    list.normal = {server_.Publish("a.dat", "three a"), list.normal[1], list.normal[2]};
    server_.WriteList(list);
    EXPECT_EQ(Run(Revision(2, false, 1)), kUpdated);
    EXPECT_EQ(Client("backup/a.dat"), "two a");
    EXPECT_FALSE(fs::exists(client_ / "backup" / "b.dat"));
    EXPECT_FALSE(fs::exists(client_ / "backup" / "c.dat"));
}

// A note whose last line the disk did not finish (a write cut short, a
// power cut) loses nothing noted after it: the copy an unfinished update made
// stays through the run that completes it.
TEST_F(UpdateRun, ACopyNotedAfterANoteCutShortIsKept) {
    const std::string damaged[] = {"2\tsys", "2\ta.dat\n" + std::string(8, '\0')};
    for (const std::string& note : damaged) {
        SCOPED_TRACE(EscapeControl(note));
        fs::remove_all(client_ / "backup");
        for (const char* name : {"a.dat", "b.dat"})
            WriteBytes(client_ / name, std::string("old ") + name);
        fs::create_directories(client_ / ".quillmark");
        WriteBytes(client_ / ".quillmark" / "backups", note);
        ListText list;
        list.rev = "2";
        list.normal = {server_.Publish("a.dat", "two a"), server_.Publish("b.dat", "two b")};
        server_.WriteList(list);
        server_.FailNext("b.dat.bz2", 99, {test::Fault::Kind::ServerError});
        EXPECT_EQ(Run(Revision(1, false, 1)), kFailed); // a.dat copied, then the pass ends
        server_.FailNext("b.dat.bz2", 0, {test::Fault::Kind::ServerError});
        EXPECT_EQ(Run(Revision(1, false, 1)), kUpdated);
        ASSERT_TRUE(fs::exists(client_ / "backup" / "a.dat"));
        EXPECT_EQ(Client("backup/a.dat"), "old a.dat");
        EXPECT_EQ(Client("backup/b.dat"), "old b.dat");
    }
}

// One run per client folder: a second one stops before it asks the server
// for anything, and says which run holds the folder.
TEST_F(UpdateRun, ASecondRunInTheSameFolderStopsAtOnce) {
    ListText list;
    list.critical = {server_.Publish("a.dat", "A")};
    server_.WriteList(list);
    std::optional<RunLock> first = RunLock::TryTake(client_.BaseDir());
    ASSERT_TRUE(first);
    const test::RecordingReport& report = harness_.report;
    EXPECT_EQ(Run(), kFailed);
    EXPECT_EQ(harness_.Last().Outcome(), RunOutcome::OtherRunActive);
    EXPECT_TRUE(server_.Http().Requests().empty());
    EXPECT_TRUE(report.Told("another update is under way in this client folder (running in "
                            "process"))
        << (report.problems.empty() ? "" : report.problems[0]);
    EXPECT_FALSE(fs::exists(client_ / "a.dat"));
    first.reset();
    EXPECT_EQ(Run(), kUpdated);
}

// A backup that cannot be written fails the file and keeps the old one:
// the previous version is never lost.
TEST_F(UpdateRun, ABackupThatCannotBeWrittenKeepsTheOldFile) {
    ListText list;
    list.rev = "3";
    list.critical = {server_.Publish("a.dat", "new A"), server_.Publish("b.dat", "new B")};
    server_.WriteList(list);
    WriteBytes(client_ / "a.dat", "old A");
    WriteBytes(client_ / "b.dat", "old B");
    // A folder where the copy would go: no system writes that.
    fs::create_directories(client_ / "backup" / "a.dat" / "in the way");
    EXPECT_EQ(Run(Revision(3, false, 1)), kFailed);
    EXPECT_EQ(Client("a.dat"), "old A");
    EXPECT_EQ(Client("b.dat"), "new B");
    EXPECT_EQ(Client("backup/b.dat"), "old B");
    EXPECT_TRUE(Leftovers().empty());
}

// A stale file that is read-only stays as it is, and its failure says why,
// not the system's bare "access denied" alone.
TEST_F(UpdateRun, AReadOnlyFileIsKeptAndSaidToBeReadOnly) {
    ListText list;
    list.rev = "2";
    list.critical = {server_.Publish("a.dat", "new A")};
    server_.WriteList(list);
    WriteBytes(client_ / "a.dat", "old A");
    fs::permissions(client_ / "a.dat", fs::perms::owner_read);
    EXPECT_EQ(Run(Revision(1)), kFailed);
    EXPECT_EQ(Client("a.dat"), "old A");
    EXPECT_TRUE(Revisions().empty());
    EXPECT_TRUE(harness_.report.Told("failed: a.dat (" + server_.Url() +
                                     "a.dat.bz2): the file is read-only: "))
        << (harness_.report.problems.empty() ? "" : harness_.report.problems[0]);
}

#ifdef _WIN32
// A client file held open by another program (the game, as a rule). One
// that others may not read is not taken for empty content: up to date or
// not, it is not fetched, its failure says what to do, and the revision
// waits. One that may be read but not replaced is fetched, and then said
// to be in use. (Windows refuses a second handle of the same process as it
// refuses another process's, under Wine too.)
TEST_F(UpdateRun, AFileInUseByAnotherProgramIsSaidSoAndNotFetchedForNothing) {
    struct Case {
        const char* name;
        bool upToDate;
        DWORD share; // what the holder lets others do meanwhile
        int requests;
    } cases[] = {
        {"up to date, not shared", true, 0, 0},
        {"stale, not shared", false, 0, 0},
        {"stale, shared for reading", false, FILE_SHARE_READ, 1},
    };
    ListText list;
    list.rev = "3";
    list.critical = {server_.Publish("system\\l2.exe", "new game")};
    server_.WriteList(list);
    const std::string inUse = "in use by another program: close the game and start again";
    for (const Case& c : cases) {
        fs::remove_all(client_ / ".quillmark"); // no copy kept from the case before
        fs::create_directories(client_ / "system");
        WriteBytes(client_ / "system" / "l2.exe", c.upToDate ? "new game" : "old game");
        const int before = server_.Http().CountRequests("/system/l2.exe.bz2");
        HANDLE held =
            ::CreateFileW((client_ / "system" / "l2.exe").wstring().c_str(), GENERIC_READ, c.share,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(Run(Revision(2, /*full=*/true)), kFailed) << c.name;
        ::CloseHandle(held);
        EXPECT_EQ(server_.Http().CountRequests("/system/l2.exe.bz2") - before, c.requests)
            << c.name;
        const auto& told = harness_.report.problems;
        EXPECT_TRUE(std::any_of(told.begin(), told.end(),
                                [&](const std::string& line) {
                                    return line.rfind("failed: system\\l2.exe", 0) == 0 &&
                                           line.find(inUse) != std::string::npos;
                                }))
            << c.name << ": " << (told.empty() ? "" : told[0]);
        EXPECT_TRUE(Revisions().empty()) << c.name;
        EXPECT_EQ(Client("system/l2.exe"), c.upToDate ? "new game" : "old game") << c.name;
    }
}
#endif

// A player without administrator rights still gets the client updated; the
// hosts file is said to be unchanged, and with nothing else to say that
// stays on the status line.
TEST_F(UpdateRun, HostsThatCannotBeWrittenDoNotStopTheUpdate) {
    TempDir etc;
    WriteBytes(etc / "hosts", "127.0.0.1 localhost\n");
    fs::permissions(etc / "hosts", fs::perms::owner_read);
    platform::SetHostsFolderForTesting(etc.Path().string());
    ListText list;
    list.rev = "4";
    list.modHosts = "1";
    list.hosts = {"1.2.3.4|login.example"};
    list.critical = {server_.Publish("a.dat", "new A")};
    server_.WriteList(list);
    EXPECT_EQ(Run(), kUpdated);
    EXPECT_EQ(Client("a.dat"), "new A");
    EXPECT_EQ(Revisions(), std::vector<std::string>{"revision:4"});
    EXPECT_EQ(view_.Events("status:Hosts file could not be changed").size(), 1u);
    EXPECT_EQ(Run(Revision(4)), "Hosts file could not be changed");
    EXPECT_EQ(ReadBytes(etc / "hosts"), "127.0.0.1 localhost\n");
    platform::SetHostsFolderForTesting("");
    fs::permissions(etc / "hosts", fs::perms::owner_all);
}

#ifndef _WIN32
// On Linux "\\" is an ordinary character of a folder's name: only the
// list's paths are converted, never the client folder's own name. A run
// that is handed no folder takes the current directory.
TEST_F(UpdateRun, AClientFolderWithABackslashInItsName) {
    ListText list;
    list.critical = {server_.Publish("system\\l2.exe", "game")};
    server_.WriteList(list);
    const fs::path odd = client_ / "my\\client";
    fs::create_directories(odd);
    ChangeDir cd(odd);
    harness_.Run([&](GFilesThread& run) { run.UpdatesUrl = server_.Url(); });
    EXPECT_EQ(harness_.Last().Outcome(), RunOutcome::Updated);
    EXPECT_EQ(ReadBytes(odd / "system" / "l2.exe"), "game");
    EXPECT_FALSE(fs::exists(client_ / "my"));
}
#endif

// Queued twice, as each section asks, but fetched once: the second is made
// from the first on the disk, and shown as any file.
TEST_F(UpdateRun, StaleInBothSectionsIsQueuedTwiceAndFetchedOnce) {
    ListText list;
    list.rev = "2";
    const std::string entry = server_.Publish("twice.txt", "T");
    list.critical = {entry};
    list.normal = {entry};
    server_.WriteList(list);
    EXPECT_EQ(Run(), kUpdated);
    EXPECT_EQ(server_.Http().CountRequests("/twice.txt.bz2"), 1);
    EXPECT_EQ(view_.Events("status:Extracting twice.txt").size(), 2u);
    EXPECT_EQ(Client("twice.txt"), "T");
}

// Paths of one content: the first fetched, the others made from it on the
// disk; when the first cannot be had, the next fetches on its own.
TEST_F(UpdateRun, OneContentUnderManyPathsIsFetchedOnce) {
    struct Case {
        const char* folder;
        bool firstDamaged;
        std::vector<int> requests; // of a, b and c/d
    } cases[] = {
        {"well", false, {1, 0, 0}},
        {"damaged", true, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        const std::string f = c.folder;
        ListText list;
        list.rev = "1";
        list.normal = {server_.Publish(f + "\\a.txt", "same " + f),
                       server_.Publish(f + "\\other.txt", "other"),
                       server_.Publish(f + "\\b.txt", "same " + f),
                       server_.Publish(f + "\\c\\d.txt", "same " + f)};
        if (c.firstDamaged)
            server_.PutRaw(f + "/a.txt.bz2", "BZh9 not really");
        server_.WriteList(list);
        Run();
        const std::vector<std::string> urls = {"/a.txt.bz2", "/b.txt.bz2", "/c/d.txt.bz2"};
        for (size_t i = 0; i < urls.size(); ++i)
            EXPECT_EQ(server_.Http().CountRequests("/" + f + urls[i]), c.requests[i])
                << f << urls[i];
        EXPECT_EQ(Client(f + "/b.txt"), "same " + f);
        EXPECT_EQ(Client(f + "/c/d.txt"), "same " + f);
    }
}

TEST_F(UpdateRun, MissingSectionsCheckNothing) {
    server_.WriteRawList("[settings]\r\nRev|1\r\nModHosts|0\r\n[/settings]\r\n");
    EXPECT_EQ(Run(Revision(1)), "");
    EXPECT_TRUE(view_.Events("status:Checking").empty());
    EXPECT_TRUE(Leftovers().empty());
}

// A run whose end is seen: it is freed (its log, cache and lock put away)
// before its thread says it has ended.
class WatchedRun : public GFilesThread {
public:
    WatchedRun(UpdateView& view, Dispatcher& dispatcher, std::thread::id& ranOn,
               std::atomic<bool>& freed)
        : GFilesThread(view, dispatcher), ranOn_(ranOn), freed_(freed) {}
    ~WatchedRun() override { freed_ = true; }
    void Execute() override {
        ranOn_ = std::this_thread::get_id();
        GFilesThread::Execute();
    }

private:
    std::thread::id& ranOn_;
    std::atomic<bool>& freed_;
};

TEST(RunThread, RunsOnItsOwnThreadAndIsFreedBeforeItEnds) {
    test::TestClock clock; // the pauses between tries cost no time
    TempDir client;
    test::RecordingView view;
    DirectDispatcher dispatcher;
    std::atomic<bool> freed{false};
    std::thread::id ranOn;
    auto run = std::make_unique<WatchedRun>(view, dispatcher, ranOn, freed);
    run->BaseDir = client.BaseDir();
    run->UpdatesUrl = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
    run->Time = &clock;
    RunThread thread(std::move(run));
    ASSERT_TRUE(thread.WaitFor(60000));
    EXPECT_TRUE(freed);
    EXPECT_FALSE(thread.Active());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(view.status, kFailed);
    EXPECT_TRUE(view.events.back() == "unlock");
}

// Told to stop while the server holds the list back, the run ends without
// waiting for the server.
TEST(RunThread, ARunToldToStopEndsAtOnce) {
    TempDir client;
    test::HttpServer server;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    server.Routes().Get("/files.lst.bz2", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::minutes(2), [&] { return release; });
        res.status = 404;
    });
    server.Start();
    test::RecordingView view;
    DirectDispatcher dispatcher;
    auto run = std::make_unique<GFilesThread>(view, dispatcher);
    run->BaseDir = client.BaseDir();
    run->UpdatesUrl = server.Url("/");
    RunThread thread(std::move(run));
    while (server.CountRequests("/files.lst.bz2") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(thread.Active());
    thread.Cancel();
    EXPECT_TRUE(thread.WaitFor(60000));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_EQ(view.status, kFailed);
}

} // namespace
} // namespace qm
