// The terminal front end, run as a player would run it, against a real
// server on 127.0.0.1.
#include "support/Compress.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace qm {
namespace {

using test::ListText;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// The program as the system under test names it: a build path of the Linux
// host is drive Z: under Wine.
std::string ProgramPath() {
    std::string path = QM_UPDATE_BINARY;
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
        for (char& c : path)
            c = c == '/' ? '\\' : c;
    }
#endif
    return path;
}
const std::string kProgram = ProgramPath();
const std::string kName = std::filesystem::path(kProgram).filename().string();

class QuillmarkUpdate : public ::testing::Test {
protected:
    void Settings(const std::string& extra = "") {
        WriteBytes(client_ / "_settings.ini",
                   "[main]\r\nUpdatesUrl=" + server_.Url() + "\r\n" + extra);
    }
    test::ProcessResult Run(const std::vector<std::string>& args = {}) {
        return test::RunProcess(client_.Path(), kProgram, args);
    }

    test::UpdateServer server_;
    TempDir client_;
};

TEST_F(QuillmarkUpdate, PrintsEachStatusOnALineAndStoresTheRevision) {
    ListText list;
    list.rev = "3";
    list.critical = {server_.Publish("system\\a.dat", "A")};
    list.normal = {server_.Publish("b.dat", "B")};
    server_.WriteList(list);
    Settings("AtRevision=0\r\n");
    auto result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Downloading updates list\nChecking files\nChecking system\\a.dat\n"
                          "Checking files\nChecking b.dat\nDownloading system\\a.dat\n"
                          "Extracting system\\a.dat\nDownloading b.dat\nExtracting b.dat\n"
                          "All the files have been updated\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadBytes(client_ / "_settings.ini"),
              "[main]\r\nUpdatesUrl=" + server_.Url() + "\r\nAtRevision=3\r\n");

    // Up to date: the plain run checks only the critical files, --full all.
    result = Run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Downloading updates list\nChecking files\nChecking system\\a.dat\n");
    result = Run({"--full"});
    EXPECT_EQ(result.out, "Downloading updates list\nChecking files\nChecking system\\a.dat\n"
                          "Checking files\nChecking b.dat\n");
}

TEST_F(QuillmarkUpdate, ExitStatusTellsFailureAndUsageErrors) {
    struct Case {
        const char* name;
        const char* settings; // null: no _settings.ini
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {"no settings", nullptr, {}, 2, "ERROR: _settings.ini Not Found !\n"},
        {"revision not an integer",
         "AtRevision=x\r\n",
         {},
         2,
         "'x' is not a valid integer value\n"},
        {"backup switch not an integer",
         "CreateBackup=yes\r\n",
         {},
         2,
         "'yes' is not a valid integer value\n"},
        {"unknown option", "", {"--fast"}, 2, ""},
        {"failed run", "", {}, 1, ""},
    };
    server_.PutRaw("files.lst.bz2", "not bzip2");
    for (const Case& c : cases) {
        fs::remove(client_ / "_settings.ini");
        if (c.settings)
            Settings(c.settings);
        auto result = Run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err) << c.name;
        }
        if (c.exitCode == 1) {
            // Shown when the list fails to unpack, and again as the final status.
            EXPECT_EQ(result.out, "Downloading updates list\nUpdate Failed\nUpdate Failed\n");
        }
    }
    auto help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--full"), std::string::npos);
}

TEST_F(QuillmarkUpdate, ReplacesItselfAndTheNewOneStarts) {
    const std::string current = ReadBytes(kProgram);
    const std::string next = current + "\nnext version\n"; // still runs: trailing bytes
    WriteBytes(client_ / kName, current);
    fs::permissions(client_ / kName, fs::perms::owner_all);
    ListText list;
    list.self = {server_.Publish(kName, next)};
    server_.WriteList(list);
    Settings();

    auto result = test::RunProcess(client_.Path(), (client_ / kName).string(), {});
#ifndef _WIN32 // on Windows the script's taskkill sets the code
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 128 + 9) << result.exitCode;
#endif
    // The script pauses two seconds, swaps the files and starts the new one,
    // whose own run fetches the list again.
    bool replaced = false;
    for (int i = 0; i < 300 && !replaced; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        replaced = server_.Http().CountRequests("/files.lst.bz2") >= 2 &&
                   !fs::exists(client_ / "Update.sh") && !fs::exists(client_ / "Update.bat") &&
                   !fs::exists(client_ / "files.lst");
    }
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(ReadBytes(client_ / kName) == next);
    EXPECT_FALSE(fs::exists(client_ / (kName + ".New")));
    EXPECT_EQ(server_.Http().CountRequests("/" + kName + ".bz2"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // let the new run finish
}

} // namespace
} // namespace qm
