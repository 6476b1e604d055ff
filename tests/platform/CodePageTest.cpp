// A client folder named in the player's own letters, under the code pages
// of the player's Windows: run under Wine with a Russian locale (ANSI 1251,
// OEM 866) and, for the names the code page cannot hold, a Japanese one
// (932). The folder is longer than MAX_PATH allows where that matters; Wine
// takes such paths in its UTF-16 calls, as Windows does with long paths
// enabled.
#include "engine/client/Settings.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/SystemFolders.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"
#include "ui/GameOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace qm {
namespace {

using test::ChangeDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// The marker that the stand-in launcher leaves where it was started.
constexpr const wchar_t* kProbeVariable = L"QM_SWAP_PROBE";

std::string Launcher(const fs::path& path) {
    return platform::LauncherPath(path);
}

// "Игра" as the player's system writes it.
const std::string kGameIn1251 = "\xc8\xe3\xf0\xe0";

// A folder below `base` named in Cyrillic, longer than MAX_PATH when `deep`.
fs::path CyrillicFolder(const fs::path& base, bool deep, const std::wstring& last = L"Клиент") {
    fs::path folder = base / L"Игры";
    while (deep && folder.native().size() < MAX_PATH + 20)
        folder /= L"Очень длинное имя папки с клиентом";
    folder /= last;
    fs::create_directories(folder);
    return folder;
}

// The files below `folder`, relative to it, in the launcher's form. (The
// standard library walks no path longer than MAX_PATH here.)
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    const std::string top = Launcher(folder) + "\\";
    platform::ForEachFile(
        top, [&](const std::string& path) { files.push_back(path.substr(top.size())); });
    return files;
}

class Russian : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::GetACP(), 1251u) << "Wine runs without the ru_RU.UTF-8 locale";
        ASSERT_EQ(::GetOEMCP(), 866u);
    }
    // What the temporary folder's own removal cannot reach.
    void TearDown() override {
        const std::string top = Launcher(base_.Path());
        platform::ForEachFile(top, [](const std::string& path) {
            ::SetFileAttributesW(platform::SystemPath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            platform::DeleteFileIfExists(path);
        });
        platform::RemoveEmptyFolders(top);
    }
    TempDir base_;
};

// A whole run: files in folders, their backups, the hosts file, what a
// killed run left, the log and its rotation, all in a long Cyrillic folder.
TEST_F(Russian, AWholeUpdateInALongCyrillicFolder) {
    const fs::path client = CyrillicFolder(base_.Path(), true);
    const fs::path etc = client / L"etc";
    fs::create_directories(client / L"system");
    fs::create_directories(etc);
    WriteBytes(client / L"system" / L"a.dat", "old A");
    WriteBytes(client / L"system" / L"a.dat.qm-x1y2z3", "left by a killed run");
    WriteBytes(etc / L"hosts", "127.0.0.1 localhost\r\n");
    platform::SetHostsFolderForTesting(Launcher(etc));

    test::UpdateServer server;
    test::ListText list;
    list.rev = "4";
    list.modHosts = "1";
    list.hosts = {"10.1.2.3|login.example"};
    list.critical = {server.Publish("system\\a.dat", "new A")};
    list.normal = {server.Publish("maps\\b.dat", "new B")};
    server.WriteList(list);
    test::RunHarness harness;
    auto run = [&](bool full) {
        return harness.Run([&](GFilesThread& worker) {
            worker.BaseDir = Launcher(client) + "\\";
            worker.UpdatesUrl = server.Url();
            worker.CreateBackup = 1;
            worker.FullCheck = full;
        });
    };
    ASSERT_EQ(run(false), test::kUpdated) << ::testing::PrintToString(harness.report.problems);
    platform::SetHostsFolderForTesting("");
    EXPECT_EQ(ReadBytes(client / L"system" / L"a.dat"), "new A");
    EXPECT_EQ(ReadBytes(client / L"maps" / L"b.dat"), "new B");
    EXPECT_EQ(ReadBytes(client / L"backup" / L"system" / L"a.dat"), "old A");
    EXPECT_FALSE(fs::exists(client / L"system" / L"a.dat.qm-x1y2z3"));
    EXPECT_NE(ReadBytes(etc / L"hosts").find("10.1.2.3\tlogin.example"), std::string::npos);
    EXPECT_EQ(harness.view.Events("revision:"), std::vector<std::string>{"revision:4"});
    // A full check that finds every file good ends on no status.
    EXPECT_EQ(run(true), "") << ::testing::PrintToString(harness.report.problems);
    EXPECT_NE(ReadBytes(client / L".quillmark" / L"quillmark.log").find("fetched 0"),
              std::string::npos);
    EXPECT_NE(ReadBytes(client / L".quillmark" / L"quillmark.1.log").find("fetched 2"),
              std::string::npos);
}

// The settings and the game's options as the window and its dialog read and
// write them, from the long folder as the current directory.
TEST_F(Russian, SettingsAndGameOptionsInALongCyrillicFolder) {
    const fs::path client = CyrillicFolder(base_.Path(), true);
    fs::create_directories(client / L"system");
    const std::string start = "[main]\r\nLinkName=" + kGameIn1251 + "\r\nInstalled=0\r\n";
    WriteBytes(client / L"_settings.ini", start);
    WriteBytes(client / L"system" / L"option.ini",
               "[Video]\r\nGamePlayViewportX=800\r\nGamePlayViewportY=600\r\n");
    ChangeDir into(client);

    SettingsList settings;
    ASSERT_TRUE(LoadSettings(settings));
    EXPECT_EQ(settings[kBaseDir], Launcher(client) + "\\");
    EXPECT_EQ(settings[kLinkName], kGameIn1251);
    WriteInstalled(settings);
    WriteAtRevision(settings[kBaseDir], "12");
    EXPECT_EQ(ReadBytes(client / L"_settings.ini"),
              "[main]\r\nLinkName=" + kGameIn1251 + "\r\nInstalled=1\r\nAtRevision=12\r\n");

    ui::GameOptions options;
    options.Load(ui::GameOptions::FileName(), settings);
    EXPECT_EQ(options.resolution, 1); // 800x600
    options.resolution = 2;
    options.createBackup = true;
    options.Save(ui::GameOptions::FileName(), settings);
    const std::string saved = ReadBytes(client / L"system" / L"option.ini");
    EXPECT_NE(saved.find("GamePlayViewportX=1024\r\nGamePlayViewportY=768\r\n"), std::string::npos)
        << saved;
    EXPECT_NE(ReadBytes(client / L"_settings.ini").find("CreateBackup=1\r\n"), std::string::npos);
    // Nothing of the writes' own is left beside the files.
    EXPECT_EQ(FilesBelow(client).size(), 2u) << ::testing::PrintToString(FilesBelow(client));
}

// A folder whose name the code page cannot hold at all (Chinese letters on
// a Russian system) is the launcher's by its short form.
TEST_F(Russian, AFolderTheCodePageCannotNameIsUsedByItsShortForm) {
    const fs::path client = base_.Path() / L"游戏";
    fs::create_directories(client);
    WriteBytes(client / L"_settings.ini", "[main]\r\nAtRevision=3\r\n");
    ChangeDir into(client);
    SettingsList settings;
    ASSERT_TRUE(LoadSettings(settings));
    EXPECT_EQ(settings[kAtRevision], "3");
    WriteAtRevision(settings[kBaseDir], "4");
    EXPECT_EQ(ReadBytes(client / L"_settings.ini"), "[main]\r\nAtRevision=4\r\n");
}

// cmd reads the script in the OEM code page: the folder is written in it
// where it can be, and left out of the names where it cannot (a letter that
// 866 lacks, or a path longer than cmd takes).
TEST_F(Russian, TheUpdateScriptIsInTheConsolesCodePage) {
    struct Case {
        const char* name;
        fs::path folder;
        std::string prefix; // what stands before the deleted files' names
    } cases[] = {
        {"Cyrillic", CyrillicFolder(base_.Path(), false, L"Игры"),
         Launcher(base_.Path()) + "\\\x88\xa3\xe0\xeb\\\x88\xa3\xe0\xeb\\"},
        {"a letter 866 lacks", CyrillicFolder(base_.Path(), false, L"Игры «Ладья»"), ""},
        {"longer than MAX_PATH", CyrillicFolder(base_.Path(), true), ""},
    };
    for (const Case& c : cases) {
        ChangeDir into(c.folder);
        WriteBytes(c.folder / L"quillmark.exe.New", "new");
        platform::WriteUpdateScript("quillmark.exe");
        EXPECT_EQ(ReadBytes(c.folder / L"Update.bat"),
                  "@echo off\r\ntaskkill /IM quillmark.exe /F\r\nping 127.0.0.1 -n 3 > nul\r\n"
                  "del \"" +
                      c.prefix + "files.lst\"\r\ndel \"" + c.prefix +
                      "quillmark.exe\"\r\nrename quillmark.exe.New quillmark.exe\r\n"
                      "start quillmark.exe\r\ndel \"Update.bat\"\r\n")
            << c.name;
    }
}

std::wstring OwnExecutable() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring LongForm(const std::wstring& path) {
    std::wstring longPath(32768, L'\0');
    longPath.resize(
        ::GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size())));
    return longPath;
}

template <typename Condition> bool WaitFor(Condition done) {
    // Wine may take a while to start cmd on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
}

// The script as the self-update starts it, run by Wine's own cmd in a
// Cyrillic folder, its full names in 866, and in a long one: the old file
// goes, the new one takes its name. Started, the new one (a copy of this
// program, which then only says where it runs) runs in that folder. Wine's
// start cannot start a program from a folder longer than MAX_PATH: there
// the swap is what is seen.
TEST_F(Russian, TheSwapRunsInWinesCmd) {
    for (bool deep : {false, true}) {
        const fs::path client = CyrillicFolder(base_.Path(), deep);
        const std::string name = "qm-swap-probe.exe";
        WriteBytes(client / name, "the old launcher");
        fs::copy_file(OwnExecutable(), client / (name + ".New"));
        const std::string fresh = ReadBytes(client / (name + ".New"));
        WriteBytes(client / L"files.lst", "the list of the ended run");
        ChangeDir into(client);
        platform::WriteUpdateScript(name);
        ::SetEnvironmentVariableW(kProbeVariable, L"1");
        platform::RunProgram(Launcher(client) + "\\" + platform::UpdateScriptName());
        ::SetEnvironmentVariableW(kProbeVariable, nullptr);

        ASSERT_TRUE(WaitFor([&] { return !fs::exists(client / L"Update.bat"); }))
            << "the script did not end within 90 seconds: " << deep;
        EXPECT_TRUE(ReadBytes(client / name) == fresh) << deep;
        EXPECT_FALSE(fs::exists(client / (name + ".New"))) << deep;
        EXPECT_FALSE(fs::exists(client / L"files.lst")) << deep;
        if (deep)
            continue;
        ASSERT_TRUE(WaitFor([&] { return fs::exists(client / L"started.txt"); }))
            << "the new launcher was not started within 90 seconds";
        const std::string where = ReadBytes(client / L"started.txt");
        EXPECT_EQ(LongForm(std::wstring(reinterpret_cast<const wchar_t*>(where.data()),
                                        where.size() / sizeof(wchar_t))),
                  client.native());
    }
}

// The first start's shortcut, named in Cyrillic, to a launcher in a Cyrillic
// folder: read back, it starts that very file in its folder. From a folder
// longer than the shell takes, it names the same file by its short form.
TEST_F(Russian, TheShortcutNamedAndPointingInCyrillic) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string desktop = platform::DesktopFolder();
    ASSERT_FALSE(desktop.empty());
    const fs::path link = fs::path(platform::SystemPath(desktop)) / L"Игра.lnk";
    for (bool deep : {false, true}) {
        const fs::path client = CyrillicFolder(base_.Path(), deep);
        WriteBytes(client / L"quillmark.exe", "the launcher");
        fs::remove(link);
        platform::WriteDesktopShortcut(kGameIn1251, Launcher(client / L"quillmark.exe"),
                                       Launcher(client) + "\\", "Play Lineage II");
        ASSERT_TRUE(fs::exists(link)) << deep;

        IShellLinkW* shell = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shell))));
        IPersistFile* file = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
        wchar_t text[MAX_PATH + 1] = {};
        shell->GetPath(text, MAX_PATH, nullptr, 0);
        EXPECT_EQ(LongForm(text), (client / L"quillmark.exe").native()) << deep;
        shell->GetWorkingDirectory(text, MAX_PATH);
        EXPECT_EQ(LongForm(text), client.native() + L"\\") << deep;
        file->Release();
        shell->Release();
    }
    fs::remove(link);
    ::CoUninitialize();
}

// 932 reads some bytes as no character and writes some characters under
// two spellings: such a name fails its file, with the reason, and no other
// file is touched by it.
TEST(Japanese, NamesTheCodePageCannotHoldFailAlone) {
    ASSERT_EQ(::GetACP(), 932u) << "Wine runs without the ja_JP.UTF-8 locale";
    TempDir client;
    test::UpdateServer server;
    test::ListText list;
    list.critical = {server.Publish("ok.dat", "fine"),
                     server.Publish("bad\x81.dat", "no character"),          // a lead byte alone
                     server.Publish("x\x81\xe0.dat", "the one spelling"),    // U+2252
                     server.Publish("x\x87\x90.dat", "the other spelling")}; // U+2252 again
    server.WriteList(list);
    test::RunHarness harness;
    EXPECT_EQ(harness.Run([&](GFilesThread& worker) {
        worker.BaseDir = Launcher(client.Path()) + "\\";
        worker.UpdatesUrl = server.Url();
    }),
              test::kFailed);
    EXPECT_EQ(ReadBytes(client / "ok.dat"), "fine");
    EXPECT_EQ(ReadBytes(client.Path() / L"x\u2252.dat"), "the one spelling");
    for (const char* name : {"bad\x81.dat", "x\x87\x90.dat"})
        EXPECT_TRUE(harness.report.Told(std::string("failed: ") + name))
            << ::testing::PrintToString(harness.report.problems);
    EXPECT_TRUE(harness.report.Told("code page 932"))
        << ::testing::PrintToString(harness.report.problems);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(client.Path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
}

} // namespace
} // namespace qm

// Started by the update script in place of the launcher it replaced, with
// the variable set: it says where it runs (the file appears whole) and ends.
int main(int argc, char** argv) {
    if (::GetEnvironmentVariableW(qm::kProbeVariable, nullptr, 0) > 0) {
        std::wstring here(32768, L'\0');
        here.resize(::GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data()));
        qm::test::WriteBytes(
            L"started.part",
            std::string(reinterpret_cast<const char*>(here.data()), here.size() * sizeof(wchar_t)));
        return ::MoveFileW(L"started.part", L"started.txt") ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
