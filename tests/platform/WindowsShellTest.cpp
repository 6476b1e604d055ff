// The shell services of the Windows build, against the real Windows API (as
// Wine provides it in the test leg).
#include "common/Errors.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/SystemFolders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace qm::platform {
namespace {

using test::ChangeDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// The order of the script's lines matters: the running program is killed before its file is
// deleted, because Windows does not delete a running executable, and the script deletes itself
// last. The ping is there as a pause: three echoes to the local machine, a second apart, take
// about two seconds.
TEST(WindowsShell, UpdateScriptIsWrittenByteForByte) {
    TempDir dir;
    ChangeDir into(dir.Path());
    const std::string d = dir.Path().string();
    WriteUpdateScript("quillmark.exe");
    EXPECT_EQ(UpdateScriptName(), "Update.bat");
    EXPECT_EQ(ReadBytes(dir / "Update.bat"), "@echo off\r\ntaskkill /IM quillmark.exe /F\r\n"
                                             "ping 127.0.0.1 -n 3 > nul\r\nstart quillmark.exe\r\n"
                                             "del \"Update.bat\"\r\n");
    // The presence of this file decides which script is written. With it, the second script also
    // deletes files.lst and the old program and renames the new one into place before the start;
    // without it, the first script merely restarts.
    WriteBytes(dir / "quillmark.exe.New", "new");
    WriteUpdateScript("quillmark.exe");
    EXPECT_EQ(ReadBytes(dir / "Update.bat"),
              "@echo off\r\ntaskkill /IM quillmark.exe /F\r\nping 127.0.0.1 -n 3 > nul\r\n"
              "del \"" +
                  d + "\\files.lst\"\r\ndel \"" + d +
                  "\\quillmark.exe\"\r\n"
                  "rename quillmark.exe.New quillmark.exe\r\nstart quillmark.exe\r\n"
                  "del \"Update.bat\"\r\n");
}

TEST(WindowsShell, RunProgramStartsABatchFileInItsFolder) {
    TempDir dir;
    ChangeDir keep(dir.Path());
    // The blank in the folder name is part of the test: the command line below is not quoted, so
    // the program's path must still be recognised as a whole.
    fs::create_directories(dir / "my game");
    // The file appears only once it is written whole.
    WriteBytes(dir / "my game" / "run.bat",
               "@echo off\r\ncd > started.part\r\nren started.part started.txt\r\n");
    RunProgram(dir.BaseDir() + "my game\\run.bat");
    // Wine may take a while to start cmd on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks every 50 milliseconds and stops as soon as the file is there, so the long deadline
    // costs time only on failure.
    while (!fs::exists(dir / "my game" / "started.txt") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(dir / "my game" / "started.txt"))
        << "the batch file wrote no started.txt within 60 seconds";
    // "cd" without an argument prints the current folder, so the file tells where the batch file
    // ran. The name alone is looked for, as the rest of the path may be spelled differently.
    EXPECT_NE(ReadBytes(dir / "my game" / "started.txt").find("my game"), std::string::npos);
    EXPECT_THROW(RunProgram(dir.BaseDir() + "missing\\l2.exe"), EInOutError);
}

// The folder holds a subfolder with a file in it, so the deletion has to go all the way down.
TEST(WindowsShell, DeleteFolderThroughTheShell) {
    TempDir dir;
    fs::create_directories(dir / "backup" / "system");
    WriteBytes(dir / "backup" / "system" / "a.dat", "a");
    DeleteFolder(dir.BaseDir() + "backup");
    EXPECT_FALSE(fs::exists(dir / "backup"));
    DeleteFolder(dir.BaseDir() + "backup"); // missing: nothing happens
}

// Makes the link with CreateShortcut, then reads it back through the shell's own COM objects,
// which need COM initialised on this thread first.
TEST(WindowsShell, ShortcutIsAShellLinkToThisProgram) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string desktop = DesktopFolder();
    ASSERT_FALSE(desktop.empty());
    fs::create_directories(desktop);
    const std::string link = desktop + "\\Quillmark Test.lnk";
    ::DeleteFileA(link.c_str());
    // Any link left by an earlier run has just been deleted, so the file found next was made by
    // this call.
    CreateShortcut("Quillmark Test", "C:\\games\\client\\", "Play Lineage II");
    ASSERT_TRUE(FileExists(link));

    IShellLinkA* shell = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IShellLinkA, reinterpret_cast<void**>(&shell))));
    // A second interface of the same object: what is loaded through it is what the getters of
    // IShellLinkA then return.
    IPersistFile* file = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    // Widens byte by byte, which gives the same path as long as it is plain ASCII.
    std::wstring wide(link.begin(), link.end());
    ASSERT_TRUE(SUCCEEDED(file->Load(wide.c_str(), STGM_READ)));
    char text[MAX_PATH + 1] = {};
    shell->GetPath(text, MAX_PATH, nullptr, 0);
    // File names alone are compared, so the folder part may be spelled in another way.
    EXPECT_EQ(fs::path(text).filename(), fs::path(ExecutablePath()).filename());
    shell->GetWorkingDirectory(text, MAX_PATH);
    // rfind from position 0 can match at the start only, so this is a prefix test; the closing
    // backslash may be kept or dropped.
    EXPECT_EQ(std::string(text).rfind("C:\\games\\client", 0), 0u);
    shell->GetDescription(text, MAX_PATH);
    EXPECT_STREQ(text, "Play Lineage II");
    // Both pointers hold a reference to the object, and both are given back before COM is shut
    // down.
    file->Release();
    shell->Release();
    ::DeleteFileA(link.c_str());
    ::CoUninitialize();
}

} // namespace
} // namespace qm::platform
