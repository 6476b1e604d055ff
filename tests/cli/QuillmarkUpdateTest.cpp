// The terminal front end, run as a player would run it, against a real
// server on 127.0.0.1.
#include "common/Version.h"
#include "engine/list/ListSignature.h"
#include "platform/Signatures.h"
#include "support/Compress.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qm {
namespace {

using test::ListText;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

const std::string kProgram = test::HostPath(QM_UPDATE_BINARY);

// The name that the bytes of a list entry make on this system.
fs::path SystemName(const std::string& bytes) {
#ifdef _WIN32
    const int size = static_cast<int>(bytes.size());
    std::wstring wide(
        static_cast<size_t>(::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0)),
        L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(),
                          static_cast<int>(wide.size()));
    return wide;
#else
    return bytes;
#endif
}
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
    // Standard error has the summary only: nothing failed.
    EXPECT_EQ(
        result.err.rfind("quillmark-update: checked 2 files (0 hashed), fetched 2, failed 0; ", 0),
        0u)
        << result.err;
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

#ifdef _WIN32
// A console that takes the virtual-terminal mode but shows the sequences as
// text (Wine's) gets the plain lines; one that reads them, the bars drawn in
// place. Either way no escape code is ever seen, and the console's first
// row is a status, whole: the first one, or the last drawn over it.
TEST_F(QuillmarkUpdate, AConsoleNeverShowsEscapeCodes) {
    ListText list;
    list.rev = "3";
    list.critical = {server_.Publish("system\\a.dat", "A")};
    server_.WriteList(list);
    Settings("AtRevision=0\r\n");
    const std::string shown = test::RunOnConsole(client_.Path(), kProgram, {});
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[2K"), std::string::npos) << shown;
    const std::string first = shown.substr(0, shown.find('\n'));
    EXPECT_TRUE(first == "Downloading updates list" || first == "All the files have been updated")
        << shown;
    EXPECT_NE(shown.find("All the files have been updated\n"), std::string::npos) << shown;
    EXPECT_EQ(ReadBytes(client_ / "system" / "a.dat"), "A");
}
#endif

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
         "quillmark-update: 'x' is not a valid integer value\n"},
        {"backup switch not an integer",
         "CreateBackup=yes\r\n",
         {},
         2,
         "quillmark-update: 'yes' is not a valid integer value\n"},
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

// The new version takes the running one's place once the run is over and
// goes on in the foreground: its own run is the one whose status is told.
TEST_F(QuillmarkUpdate, ReplacesItselfAndTheNewOneGoesOnHere) {
    const std::string current = ReadBytes(kProgram);
    const std::string next = current + "\nnext version\n"; // still runs: trailing bytes
    WriteBytes(client_ / kName, current);
    fs::permissions(client_ / kName, fs::perms::owner_all);
    ListText list;
    list.self = {server_.Publish(kName, next)};
    server_.WriteList(list);
    Settings();

    auto result = test::RunProcess(client_.Path(), (client_ / kName).string(), {});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("a new version of quillmark-update is installed"), std::string::npos)
        << result.err;
    // Both runs on this terminal: the old one's and the new one's.
    EXPECT_EQ(server_.Http().CountRequests("/files.lst.bz2"), 2);
    EXPECT_TRUE(ReadBytes(client_ / kName) == next);
    EXPECT_EQ(server_.Http().CountRequests("/" + kName + ".bz2"), 1);
    EXPECT_FALSE(fs::exists(client_ / (kName + ".New")));
    EXPECT_FALSE(fs::exists(client_ / "Update.sh"));
    EXPECT_FALSE(fs::exists(client_ / "Update.bat"));
}

// With ListKey in its settings the program takes only a list signed by that
// key, and replaces itself only with the file of the signed SHA-256.
TEST_F(QuillmarkUpdate, SignedListsAndASelfUpdateBoundByItsSha256) {
    const std::string current = ReadBytes(kProgram);
    const std::string next = current + "\nnext version\n";
    WriteBytes(client_ / kName, current);
    fs::permissions(client_ / kName, fs::perms::owner_all);
    const platform::SigningKeys keys = platform::NewSigningKeys();
    Settings("ListKey=" + FormatPublicKey(keys.publicKey) + "\r\n");
    const std::string entry = server_.Publish(kName, next);
    auto serve = [&](const std::string& sha, bool sign) {
        ListText list;
        list.rev = "2";
        list.self = {sha + "|" + entry};
        const std::string text = test::UpdateServer::TextOf(list);
        server_.WriteRawList(sign ? text + SignatureSection(text, keys.secretKey, "\r\n") : text);
    };
    auto run = [&] { return test::RunProcess(client_.Path(), (client_ / kName).string(), {}); };

    serve(platform::Sha256Hex(next.data(), next.size()), /*sign=*/false);
    auto result = run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("the list carries no signature"), std::string::npos) << result.err;
    // The MD5 alone matches: refused, said why, and (a failed self-update
    // being no failure of the run) the run goes on to its end.
    serve(platform::Sha256Hex("other", 5), /*sign=*/true);
    result = run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("self-update failed: the unpacked file's SHA-256 is"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(ReadBytes(client_ / kName) == current);
    EXPECT_EQ(server_.Http().CountRequests("/" + kName + ".bz2"), 1);

    serve(platform::Sha256Hex(next.data(), next.size()), /*sign=*/true);
    result = run();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(ReadBytes(client_ / kName) == next);
}

// Why each file failed, on standard error as it happens and in the log of
// the launcher's folder, where the last runs are kept. (A file tried again
// is told by the terminal view as it happens: TerminalView's tests, where
// the pauses between tries are on a clock of the test's.)
TEST_F(QuillmarkUpdate, ReasonsGoToStandardErrorAndTheLog) {
    ListText list;
    list.critical = {"gone.dat|" + test::Md5Hex("g") + "|10", // 404
                     "wrong.dat|" + test::Md5Hex("listed") + "|10"};
    server_.Publish("wrong.dat", "served");
    server_.WriteList(list);
    Settings();
    auto result = Run();
    EXPECT_EQ(result.exitCode, 1);
    const std::string log = ReadBytes(client_ / ".quillmark" / "quillmark.log");
    for (const std::string& expected :
         {std::string("failed: gone.dat (" + server_.Url() +
                      "gone.dat.bz2): the server answered 404 Not Found"),
          "failed: wrong.dat (" + server_.Url() + "wrong.dat.bz2): the unpacked file's MD5 is " +
              test::Md5Hex("served") + ", the list names " + test::Md5Hex("listed")}) {
        EXPECT_NE(result.err.find("quillmark-update: " + expected), std::string::npos)
            << expected << "\n"
            << result.err;
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    EXPECT_NE(result.err.find("failed 2"), std::string::npos) << result.err;
    // and once more at the end, by name
    EXPECT_NE(result.err.find("quillmark-update: failed: gone.dat, wrong.dat\n"), std::string::npos)
        << result.err;
    EXPECT_NE(log.find("is not stored"), std::string::npos) << log;

    // A settings file that cannot be written says so.
    list.critical = {server_.Publish("fine.dat", "f")};
    list.rev = "5";
    server_.WriteList(list);
    fs::permissions(client_ / "_settings.ini", fs::perms::owner_read);
    result = Run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Unable to write to"), std::string::npos) << result.err;
    // Each run has a file of its own, the last few kept.
    for (int i = 0; i < 6; ++i)
        Run();
    int logs = 0;
    for (auto& e : fs::directory_iterator(client_ / ".quillmark"))
        logs += e.path().filename().string().rfind("quillmark", 0) == 0;
    EXPECT_EQ(logs, 5);
}

TEST_F(QuillmarkUpdate, NamesFromTheListReachATerminalEscaped) {
    ListText list;
    list.critical = {"a\x1b[2Jgone.dat|" + test::Md5Hex("g") + "|10"};
    server_.WriteList(list);
    Settings();
    auto result = Run();
    EXPECT_EQ(result.err.find("\x1b"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("a\\x1b[2Jgone.dat"), std::string::npos) << result.err;
}

// A list made on Linux may name a file in UTF-8. The program takes the
// bytes as the system takes a name: as they stand on Linux, in the player's
// ANSI code page on Windows (its manifest keeps that code page), where the
// two bytes of "é" are two characters. Either way the name is stable:
// fetched once, found good on the next start.
TEST_F(QuillmarkUpdate, ANonAsciiNameIsTheSystemsReadingOfItsBytes) {
    const std::string name = "textures\\caf\xc3\xa9.utx";
    ListText list;
    list.critical = {server_.Publish(name, "beans")};
    server_.WriteList(list);
    Settings();
    for (int run = 0; run < 2; ++run) {
        auto result = Run();
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    EXPECT_EQ(ReadBytes(client_.Path() / "textures" / SystemName("caf\xc3\xa9.utx")), "beans");
    EXPECT_EQ(server_.Http().CountRequests("/textures/caf\xc3\xa9.utx.bz2"), 1);
}

TEST_F(QuillmarkUpdate, TellsItsVersion) {
    auto result = Run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, std::string("quillmark-update ") + kVersion + "\n");
}

#ifndef _WIN32
// Ctrl-C in the middle of a download: the run stops within a second or two,
// the list and every temporary file are gone, the client files are whole,
// and what arrived of the file stays for the next run, which finishes it.
TEST_F(QuillmarkUpdate, CtrlCStopsPromptlyAndLeavesOnlyWhatCanBeResumed) {
    WriteBytes(client_ / "big.dat", "the old big file");
    ListText list;
    list.critical = {server_.Publish("big.dat", test::RandomBytes(2000000, 5))};
    server_.WriteList(list);
    server_.FailNext("big.dat.bz2", 1, {test::Fault::Kind::Trickle});
    Settings();
    std::chrono::steady_clock::time_point interrupted;
    auto result = test::RunProcess(client_.Path(), kProgram, {}, [&](int pid) {
        while (server_.BytesSent("big.dat.bz2") < 500)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        interrupted = std::chrono::steady_clock::now();
        ::kill(pid, SIGINT);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(3));
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_EQ(ReadBytes(client_ / "big.dat"), "the old big file");
    std::vector<std::string> left;
    fs::path partial;
    for (auto& e : fs::recursive_directory_iterator(client_.Path())) {
        const std::string name = fs::relative(e.path(), client_.Path()).string();
        if (!e.is_regular_file() || name == ".quillmark/run.lock" ||
            name == ".quillmark/quillmark.log" || name == ".quillmark/digests" ||
            name == ".quillmark/list")
            continue;
        if (name.rfind(".quillmark/partial/", 0) == 0)
            partial = e.path();
        else
            left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"_settings.ini", "big.dat"}));
    ASSERT_FALSE(partial.empty());
    EXPECT_GT(fs::file_size(partial), 0u);
    auto again = Run();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadBytes(client_ / "big.dat"), test::RandomBytes(2000000, 5));
}
#endif

} // namespace
} // namespace qm
