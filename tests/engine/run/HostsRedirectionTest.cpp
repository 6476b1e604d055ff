#include "engine/run/HostsRedirection.h"
#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "platform/HostNames.h"
#include "platform/IniFiles.h"
#include "platform/SystemFolders.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>

namespace qm {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

const std::string kMarker = "#-------- Added by Quillmark --------\r\n";
const std::string kClosing = "#-----------------\r\n";
const std::vector<std::string> kRewritten = {"status:Applying changes to Hosts",
                                             "status:Hosts file chamged"};

class Hosts : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetHostsFolderForTesting(dir_.Path().string());
        harness_.worker.BaseDir = client_.BaseDir();
    }
    void TearDown() override { platform::SetHostsFolderForTesting(""); }

    void Patch(const StringList& section) {
        view_.events.clear();
        PatchHosts(harness_.Context(), section);
    }
    bool HostsRefused() { return harness_.Current().result.hostsRefused; }

    TempDir dir_;
    TempDir client_;
    test::RunHarness harness_;
    test::RecordingView& view_ = harness_.view;
};

TEST_F(Hosts, CommentsOutConflictsAndAppendsABlock) {
    struct Case {
        const char* name;
        std::string before;
        StringList section;
        std::string after; // empty: the file must stay byte for byte
    } cases[] = {
        {"empty file",
         "",
         {"1.2.3.4|login.example"},
         kMarker + "1.2.3.4\tlogin.example\r\n" + kClosing},
        {"already mapped with a tab or a blank",
         "1.2.3.4\tlogin.example\n5.6.7.8 game.example\n",
         {"1.2.3.4|login.example", "5.6.7.8|game.example"},
         ""},
        {"mapped elsewhere",
         "# comment\n127.0.0.1 localhost\n9.9.9.9 login.example\n",
         {"1.2.3.4|login.example"},
         "# comment\r\n127.0.0.1 localhost\r\n#9.9.9.9 login.example\r\n" + kMarker +
             "1.2.3.4\tlogin.example\r\n" + kClosing},
        {"a longer name holding the host is another host",
         "9.9.9.9 eu.login.example.com\n127.0.0.1 localhost\n",
         {"1.2.3.4|login.example", "6.6.6.6|l"},
         "9.9.9.9 eu.login.example.com\r\n127.0.0.1 localhost\r\n" + kMarker +
             "1.2.3.4\tlogin.example\r\n6.6.6.6\tl\r\n" + kClosing},
        {"other letter case is the same host",
         "9.9.9.9 LOGIN.example\r\n",
         {"1.2.3.4|login.example"},
         "#9.9.9.9 LOGIN.example\r\n" + kMarker + "1.2.3.4\tlogin.example\r\n" + kClosing},
        {"an address with one more leading digit is another address",
         "11.2.3.4 login.example\n",
         {"1.2.3.4|login.example"},
         "#11.2.3.4 login.example\r\n" + kMarker + "1.2.3.4\tlogin.example\r\n" + kClosing},
        {"one of several names on a line, a comment behind it",
         "9.9.9.9 a.example login.example # old\n",
         {"1.2.3.4|login.example"},
         "#9.9.9.9 a.example login.example # old\r\n" + kMarker + "1.2.3.4\tlogin.example\r\n" +
             kClosing},
        {"a name only in the comment is not named",
         "9.9.9.9 a.example #login.example\n",
         {"1.2.3.4|login.example"},
         "9.9.9.9 a.example #login.example\r\n" + kMarker + "1.2.3.4\tlogin.example\r\n" +
             kClosing},
        {"indented comment is not live",
         "   # 1.2.3.4 login.example\n",
         {"1.2.3.4|login.example"},
         "# 1.2.3.4 login.example\r\n" + kMarker + "1.2.3.4\tlogin.example\r\n" + kClosing},
        {"later line decides: it carries the address",
         "5.5.5.5 login.example\n1.2.3.4 login.example\n",
         {"1.2.3.4|login.example"},
         ""},
        {"later line decides, earlier commented when rewritten",
         "5.5.5.5 login.example\n1.2.3.4 login.example\n",
         {"1.2.3.4|login.example", "7.7.7.7|other.example"},
         "#5.5.5.5 login.example\r\n1.2.3.4 login.example\r\n" + kMarker +
             "7.7.7.7\tother.example\r\n" + kClosing},
        {"later line maps elsewhere",
         "1.2.3.4 login.example\n5.5.5.5 login.example\n",
         {"1.2.3.4|login.example"},
         "1.2.3.4 login.example\r\n#5.5.5.5 login.example\r\n" + kMarker +
             "1.2.3.4\tlogin.example\r\n" + kClosing},
        {"same entry twice",
         "",
         {"1.2.3.4|h.example", "1.2.3.4|h.example"},
         kMarker + "1.2.3.4\th.example\r\n1.2.3.4\th.example\r\n" + kClosing},
        {"fields in front are ignored",
         "",
         {"x|1.2.3.4|h.example"},
         kMarker + "1.2.3.4\th.example\r\n" + kClosing},
        {"empty lines stay, lines are trimmed",
         "  127.0.0.1 localhost  \n\n",
         {"1.2.3.4|h.example"},
         "127.0.0.1 localhost\r\n\r\n" + kMarker + "1.2.3.4\th.example\r\n" + kClosing},
    };
    for (const Case& c : cases) {
        WriteBytes(dir_ / "hosts", c.before);
        Patch(c.section);
        if (c.after.empty()) {
            EXPECT_EQ(ReadBytes(dir_ / "hosts"), c.before) << c.name;
            EXPECT_TRUE(view_.events.empty()) << c.name;
        } else {
            EXPECT_EQ(ReadBytes(dir_ / "hosts"), c.after) << c.name;
            EXPECT_EQ(view_.events, kRewritten) << c.name;
        }
    }
}

// What a list may not redirect is skipped with a line saying why; the rest
// of the section is applied.
TEST_F(Hosts, OnlyPlainNamesAndAddressesThatTheAdminAllows) {
    const std::string own =
        platform::MachineNames().empty() ? "localhost" : platform::MachineNames()[0];
    struct Case {
        const char* allowed;
        std::string entry;
        const char* why; // empty: applied
    } cases[] = {
        {"", "6.6.6.6|bank.example", ""},
        {"", "::1|v6.example", ""},
        {"", "6.6.6|h.example", "is not an IP address"},
        {"", "6.6.6.6 |h.example", "is not an IP address"},
        {"", std::string("6.6.6.6\0x|h.example", 19), "is not an IP address"},
        {"", std::string("::\0*|h.example", 14), "is not an IP address"},
        {"", "6.6.6.6|h.example\tbank.example", "is not a host name"},
        {"", "6.6.6.6|h_x.example", "is not a host name"},
        {"", "6.6.6.6|LocalHost", "own names"},
        {"", "6.6.6.6|a.localhost", "own names"},
        {"", "6.6.6.6|" + own, "own names"},
        {"*.game.example", "6.6.6.6|login.GAME.example", ""},
        {"*.game.example", "6.6.6.6|game.example", "HostsAllowed"},
        {"*.game.example, auth.example", "6.6.6.6|auth.example", ""},
        {"*.game.example", "6.6.6.6|bank.example", "HostsAllowed"},
    };
    test::RecordingReport& report = harness_.report;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        WriteBytes(dir_ / "hosts", "127.0.0.1 localhost\n");
        harness_.worker.HostsAllowed = c.allowed;
        report.problems.clear();
        Patch({c.entry, "7.7.7.7|other.game.example"});
        const std::string hosts = ReadBytes(dir_ / "hosts");
        EXPECT_NE(hosts.find("7.7.7.7\tother.game.example"), std::string::npos);
        EXPECT_NE(hosts.find("127.0.0.1 localhost\r\n"), std::string::npos);
        if (*c.why) {
            EXPECT_TRUE(report.Told(c.why)) << testing::PrintToString(report.problems);
            EXPECT_EQ(hosts.find("6.6.6"), std::string::npos);
        } else {
            EXPECT_TRUE(report.problems.empty());
            EXPECT_NE(hosts.find("\t" + SplitFields(c.entry, "|")[0]), std::string::npos);
        }
    }
}

TEST_F(Hosts, ASecondRunAppendsNothing) {
    WriteBytes(dir_ / "hosts", "127.0.0.1 localhost\n");
    const StringList section = {"1.2.3.4|login.example", "1.2.3.5|game.example"};
    Patch(section);
    const std::string once = ReadBytes(dir_ / "hosts");
    Patch(section);
    EXPECT_EQ(ReadBytes(dir_ / "hosts"), once);
    EXPECT_TRUE(view_.events.empty());
}

TEST_F(Hosts, FailSectionLeavesEverythingAlone) {
    Patch({"FAIL"}); // no hosts file needed: it is not even opened
    EXPECT_TRUE(view_.events.empty());
}

TEST_F(Hosts, HostsMsnIsPreferred) {
    WriteBytes(dir_ / "hosts", "");
    WriteBytes(dir_ / "hosts.msn", "");
    Patch({"1.2.3.4|h.example"});
    EXPECT_EQ(ReadBytes(dir_ / "hosts"), "");
    EXPECT_EQ(ReadBytes(dir_ / "hosts.msn"), kMarker + "1.2.3.4\th.example\r\n" + kClosing);
}

TEST_F(Hosts, RewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
    WriteBytes(dir_ / "hosts", "");
    fs::permissions(dir_ / "hosts", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
    Patch({"1.2.3.4|h.example"});
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir_ / "hosts").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
#endif
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
}

TEST_F(Hosts, FailuresLeaveTheFileAsItWas) {
    EXPECT_THROW(Patch({"1.2.3.4|h.example"}), EInOutError); // no hosts file

    WriteBytes(dir_ / "hosts", "9.9.9.9 h.example\n");
    EXPECT_THROW(Patch({"h.example"}), EListError); // entry without an address
    EXPECT_EQ(ReadBytes(dir_ / "hosts"), "9.9.9.9 h.example\n");
    EXPECT_FALSE(HostsRefused());
}

// A player without administrator rights: the file is left as it was, and
// the run is told so instead of failing.
TEST_F(Hosts, AFileThatCannotBeWrittenIsSaidSo) {
    WriteBytes(dir_ / "hosts", "9.9.9.9 h.example\n");
    fs::permissions(dir_ / "hosts", fs::perms::owner_read);
    Patch({"1.2.3.4|h.example"});
    EXPECT_EQ(ReadBytes(dir_ / "hosts"), "9.9.9.9 h.example\n");
    EXPECT_TRUE(HostsRefused());
    EXPECT_EQ(view_.events, (std::vector<std::string>{"status:Applying changes to Hosts",
                                                      "status:Hosts file could not be changed"}));
    fs::permissions(dir_ / "hosts", fs::perms::owner_all);
}

// Run by guarded_hosts_test.sh on a folder that refuses new files or
// renames (a read-only bind mount, files mounted on their own, a folder the
// user may not write), which it names, holding "hosts" and "p.ini";
// skipped in ordinary runs.
TEST(HostsGuardedFolder, RewrittenInPlace) {
    const char* folder = std::getenv("QM_GUARDED_HOSTS_FOLDER");
    if (!folder)
        GTEST_SKIP() << "run by guarded_hosts_test.sh";
    platform::SetHostsFolderForTesting(folder);
    test::RunHarness harness;
    TempDir client;
    harness.worker.BaseDir = client.BaseDir();
    RunContext& context = harness.Context();
    PatchHosts(context, {"1.2.3.4|h.example"});
    platform::SetHostsFolderForTesting("");
    EXPECT_FALSE(context.result.hostsRefused);
    EXPECT_EQ(harness.view.events, kRewritten);
    EXPECT_EQ(ReadBytes(fs::path(folder) / "hosts"),
              "127.0.0.1 localhost\r\n" + kMarker + "1.2.3.4\th.example\r\n" + kClosing);
    // The settings file there too: written where the folder refuses a copy.
    const std::string settings = (fs::path(folder) / "p.ini").string();
    platform::WriteProfileString(settings, "main", "AtRevision", "7");
    EXPECT_EQ(platform::ReadProfileString(settings, "main", "AtRevision", ""), "7");
    // Nothing of ours is left beside them. Wine's ReplaceFileA moves the old
    // file aside to an empty "rf*.tmp" of its own first, and leaves that
    // behind when the move fails; Windows itself does not.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!(name.rfind("rf", 0) == 0 && e.path().extension() == ".tmp" && fs::file_size(e) == 0))
            left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"hosts", "p.ini"}));
}

} // namespace
} // namespace qm
