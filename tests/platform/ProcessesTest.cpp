#include "platform/Processes.h"
#include "common/Errors.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace qm::platform {
namespace {

using test::ChangeDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// The content of a file that a started program writes, once it is there;
// the program renames it into place whole. A busy machine may take its time
// to start a program, hence the generous deadline.
std::string WaitForFile(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file) ? ReadBytes(file)
                            : "(" + file.string() + " not written within 60 seconds)";
}

// A script that records its working folder and arguments in "out.txt",
// which appears only once it is complete.
const char* const kRecorder = "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } "
                              "> out.txt.part && mv out.txt.part out.txt\n";

TEST(RunProgram, StartsInItsOwnFolderWithItsArguments) {
    TempDir dir;
    ChangeDir keep(dir.Path());
    fs::create_directories(dir / "my game" / "bin");
    WriteBytes(dir / "my game" / "bin" / "run.sh", kRecorder);
    RunProgram(dir.BaseDir() + "my game\\bin\\run.sh first \"second arg\"");
    EXPECT_EQ(WaitForFile(dir / "my game" / "bin" / "out.txt"),
              (dir / "my game" / "bin").string() + "\n[first]\n[second arg]\n");
    EXPECT_EQ(fs::current_path(), dir / "my game" / "bin"); // the launcher's folder moved too
}

TEST(RunProgram, NativeProgramAndPathsLongerThan100Characters) {
    TempDir dir;
    ChangeDir keep(dir.Path());
    const fs::path deep = dir / std::string(60, 'a') / std::string(60, 'b');
    fs::create_directories(deep);
    WriteBytes(deep / "tool", kRecorder);
    fs::permissions(deep / "tool", fs::perms::owner_all);
    const std::string line =
        dir.BaseDir() + std::string(60, 'a') + "\\" + std::string(60, 'b') + "\\tool x";
    ASSERT_GT(line.size(), 100u);
    RunProgram(line);
    EXPECT_EQ(WaitForFile(deep / "out.txt"), deep.string() + "\n[x]\n");
}

// Arguments may carry "/" and "\\"; the program's own folder is what
// counts. And the client's folder may carry a "\\" in its real name.
TEST(RunProgram, FolderFromTheProgramPartOnly) {
    TempDir dir;
    fs::create_directories(dir / "we\\ird" / "system");
    ChangeDir keep(dir / "we\\ird");
    WriteBytes(dir / "we\\ird" / "system" / "run.sh", kRecorder);
    const std::string base = CurrentDirectory() + "\\";
    RunProgram(base + "system\\run.sh -data=/tmp/x C:\\y\\z");
    EXPECT_EQ(WaitForFile(dir / "we\\ird" / "system" / "out.txt"),
              (dir / "we\\ird" / "system").string() + "\n[-data=/tmp/x]\n[C:\\y\\z]\n");
}

TEST(RunProgram, FailuresNameWhatIsMissing) {
    TempDir dir;
    ChangeDir keep(dir.Path());
    const bool wine = std::system("command -v wine >/dev/null 2>&1") == 0;
    fs::create_directory(dir / "system");
    WriteBytes(dir / "system" / "l2.exe", "MZ");
    struct Case {
        std::string line;
        std::string named; // the file the error names; empty: no error
    };
    const Case cases[] = {
        {"missing\\l2.exe", (dir / "missing").string() + "/"},
        {"not-there", (dir / "not-there").string()},
        {"system\\L2.exe -x", (dir / "system" / "L2.exe -x").string()},
        {"system\\l2.exe", wine ? "" : "wine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ChangeDir back(dir.Path());
        try {
            RunProgram(dir.BaseDir() + c.line);
            EXPECT_EQ(c.named, "");
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.FileName(), c.named);
        }
    }
}

TEST(WriteUpdateScript, EndsThisProcessSwapsAndRestarts) {
    TempDir dir;
    ChangeDir keep(dir.Path());
    const std::string pid = std::to_string(::getpid());
    const std::string d = dir.Path().string();
    WriteUpdateScript("quillmark-update");
    EXPECT_EQ(UpdateScriptName(), "Update.sh");
    EXPECT_EQ(ReadBytes(dir / "Update.sh"),
              "#!/bin/sh\ncd '" + d + "' || exit 1\nkill -9 " + pid +
                  " 2>/dev/null\nsleep 2\n'./quillmark-update' "
                  "</dev/null >/dev/null 2>&1 &\nrm -f 'Update.sh'\n");
    WriteBytes(dir / "quillmark-update.New", "new");
    WriteUpdateScript("quillmark-update");
    EXPECT_EQ(ReadBytes(dir / "Update.sh"),
              "#!/bin/sh\ncd '" + d + "' || exit 1\nkill -9 " + pid + " 2>/dev/null\nsleep 2\n" +
                  "rm -f '" + d + "/files.lst'\nrm -f '" + d + "/quillmark-update'\n" +
                  "mv -f 'quillmark-update.New' 'quillmark-update'\nchmod +x 'quillmark-update'\n" +
                  "'./quillmark-update' </dev/null >/dev/null 2>&1 &\nrm -f 'Update.sh'\n");
}

} // namespace
} // namespace qm::platform
