// A client folder named in the player's own letters, under the code pages
// of the player's Windows: run under Wine with a Russian locale (ANSI 1251,
// OEM 866); with an American one (1252, 437), whose code pages hold none of
// the folder's letters; and, for the names the code page cannot hold, a
// Japanese one (932). The folder is longer than MAX_PATH allows where that
// matters; Wine takes such paths in its UTF-16 calls, as Windows does with
// long paths enabled.
#include "common/Errors.h"
#include "engine/client/Settings.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/SystemFolders.h"
#include "platform/win32/Wide.h"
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
// "Forêt" in 1252.
const std::string kForestIn1252 = "For\xeat";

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
// killed run left, the log and its rotation, all in `client`, whose
// launcher's form is `baseDir`.
void ExpectAWholeUpdate(const fs::path& client, const std::string& baseDir) {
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
            worker.BaseDir = baseDir;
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

TEST_F(Russian, AWholeUpdateInALongCyrillicFolder) {
    const fs::path client = CyrillicFolder(base_.Path(), true);
    ExpectAWholeUpdate(client, Launcher(client) + "\\");
}

// The settings and the game's options as the window and its dialog read and
// write them, from `client` as the current directory; the shortcut's name
// in the settings is `linkName`, in the system's code page.
void ExpectSettingsAndGameOptions(const fs::path& client, const std::string& linkName) {
    fs::create_directories(client / L"system");
    const std::string start = "[main]\r\nLinkName=" + linkName + "\r\nInstalled=0\r\n";
    WriteBytes(client / L"_settings.ini", start);
    WriteBytes(client / L"system" / L"option.ini",
               "[Video]\r\nGamePlayViewportX=800\r\nGamePlayViewportY=600\r\n");
    ChangeDir into(client);

    SettingsList settings;
    ASSERT_TRUE(LoadSettings(settings));
    EXPECT_EQ(settings[kBaseDir], Launcher(client) + "\\");
    EXPECT_EQ(settings[kLinkName], linkName);
    WriteInstalled(settings);
    WriteAtRevision(settings[kBaseDir], "12");
    EXPECT_EQ(ReadBytes(client / L"_settings.ini"),
              "[main]\r\nLinkName=" + linkName + "\r\nInstalled=1\r\nAtRevision=12\r\n");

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

TEST_F(Russian, SettingsAndGameOptionsInALongCyrillicFolder) {
    ExpectSettingsAndGameOptions(CyrillicFolder(base_.Path(), true), kGameIn1251);
}

// A folder whose name the code page cannot hold at all (Chinese letters on
// a Russian system) is the launcher's in its own form.
TEST_F(Russian, AFolderTheCodePageCannotNameIsUsedInTheLaunchersForm) {
    const fs::path client = base_.Path() / L"游戏";
    fs::create_directories(client);
    WriteBytes(client / L"_settings.ini", "[main]\r\nAtRevision=3\r\n");
    ChangeDir into(client);
    SettingsList settings;
    ASSERT_TRUE(LoadSettings(settings));
    EXPECT_EQ(settings[kBaseDir], Launcher(base_.Path()) + "\\<U+6E38><U+620F>\\");
    EXPECT_EQ(settings[kAtRevision], "3");
    WriteAtRevision(settings[kBaseDir], "4");
    EXPECT_EQ(ReadBytes(client / L"_settings.ini"), "[main]\r\nAtRevision=4\r\n");
}

struct ScriptCase {
    const char* name;
    fs::path folder;
    std::string prefix; // what stands before the deleted files' names
};

// The script in each case's folder, as the self-update writes it there.
void ExpectScripts(const std::vector<ScriptCase>& cases) {
    for (const ScriptCase& c : cases) {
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

// cmd reads the script in the OEM code page: the folder is written in it
// where it can be, and left out of the names where it cannot (a letter that
// 866 lacks, or a path longer than cmd takes).
TEST_F(Russian, TheUpdateScriptIsInTheConsolesCodePage) {
    ExpectScripts({
        {"Cyrillic", CyrillicFolder(base_.Path(), false, L"Игры"),
         Launcher(base_.Path()) + "\\\x88\xa3\xe0\xeb\\\x88\xa3\xe0\xeb\\"},
        {"a letter 866 lacks", CyrillicFolder(base_.Path(), false, L"Игры «Ладья»"), ""},
        {"longer than MAX_PATH", CyrillicFolder(base_.Path(), true), ""},
    });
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

// Where the probe (a copy of this program started with the variable set)
// said it ran, once it has said it in `folder`.
std::wstring WhereTheProbeRan(const fs::path& folder) {
    if (!WaitFor([&] { return fs::exists(folder / L"started.txt"); }))
        return L"(the program was not started within 90 seconds)";
    const std::string where = ReadBytes(folder / L"started.txt");
    return LongForm(std::wstring(reinterpret_cast<const wchar_t*>(where.data()),
                                 where.size() / sizeof(wchar_t)));
}

// The script as the self-update starts it in `client`, run by Wine's own
// cmd: the old file goes, the new one takes its name. Started, the new one
// (the probe) runs in that folder. Wine's start cannot start a program
// from a folder longer than MAX_PATH: there (`started` false) the swap is
// what is seen.
void ExpectTheSwap(const fs::path& client, bool started) {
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
        << "the script did not end within 90 seconds: " << started;
    EXPECT_TRUE(ReadBytes(client / name) == fresh) << started;
    EXPECT_FALSE(fs::exists(client / (name + ".New"))) << started;
    EXPECT_FALSE(fs::exists(client / L"files.lst")) << started;
    if (started) {
        EXPECT_EQ(WhereTheProbeRan(client), client.native());
    }
}

// The script in a Cyrillic folder, its full names in 866, and in a long one.
TEST_F(Russian, TheSwapRunsInWinesCmd) {
    ExpectTheSwap(CyrillicFolder(base_.Path(), false), true);
    ExpectTheSwap(CyrillicFolder(base_.Path(), true), false);
}

// The play button's start of the game, `RunCustom` below `client`, unquoted
// with the blank in the folder's name: the game runs with its own folder as
// the current one.
void ExpectTheGameStart(const fs::path& client) {
    const fs::path system = client / L"system";
    fs::create_directories(system);
    fs::copy_file(OwnExecutable(), system / L"game.exe");
    ChangeDir into(client); // RunProgram leaves the process in the game's folder
    ::SetEnvironmentVariableW(kProbeVariable, L"1");
    platform::RunProgram(Launcher(client) + "\\" + "system\\game.exe");
    ::SetEnvironmentVariableW(kProbeVariable, nullptr);
    EXPECT_EQ(WhereTheProbeRan(system), system.native());
}

TEST_F(Russian, TheGameStartsInItsCyrillicFolder) {
    ExpectTheGameStart(CyrillicFolder(base_.Path(), false, L"Клиент сервера"));
}

// The first start's shortcut, named `linkName` (`linkFile` on the desktop),
// to a launcher in `client`: read back, it starts that very file in its
// folder. From a folder longer than the shell takes, it names the same file
// by its short form.
void ExpectTheShortcut(const std::string& linkName, const std::wstring& linkFile,
                       const fs::path& client) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string desktop = platform::DesktopFolder();
    ASSERT_FALSE(desktop.empty());
    const fs::path link = fs::path(platform::SystemPath(desktop)) / linkFile;
    WriteBytes(client / L"quillmark.exe", "the launcher");
    fs::remove(link);
    platform::WriteDesktopShortcut(linkName, Launcher(client / L"quillmark.exe"),
                                   Launcher(client) + "\\", "Play Lineage II");
    ASSERT_TRUE(fs::exists(link)) << client;

    IShellLinkW* shell = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IShellLinkW, reinterpret_cast<void**>(&shell))));
    IPersistFile* file = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
    wchar_t text[MAX_PATH + 1] = {};
    shell->GetPath(text, MAX_PATH, nullptr, 0);
    EXPECT_EQ(LongForm(text), (client / L"quillmark.exe").native()) << std::wstring(text);
    shell->GetWorkingDirectory(text, MAX_PATH);
    EXPECT_EQ(LongForm(text), client.native() + L"\\");
    file->Release();
    shell->Release();
    fs::remove(link);
    ::CoUninitialize();
}

TEST_F(Russian, TheShortcutNamedAndPointingInCyrillic) {
    for (bool deep : {false, true})
        ExpectTheShortcut(kGameIn1251, L"Игра.lnk", CyrillicFolder(base_.Path(), deep));
}

// A Western system (ANSI 1252, OEM 437), whose code pages hold none of the
// Cyrillic folder's letters, on a drive whose short names are no help (a
// data drive without them, or Wine's, which keeps short Cyrillic names as
// they are): the launcher names the folder in its own form.
class Western : public Russian {
protected:
    void SetUp() override {
        ASSERT_EQ(::GetACP(), 1252u) << "Wine runs without the en_US.UTF-8 locale";
        ASSERT_EQ(::GetOEMCP(), 437u);
    }
};

// Each letter the code page lacks is written as its code point, every other
// as the code page writes it; the one spelling of a name is the only one
// taken back, and a message shows the letters again.
TEST_F(Western, TheLaunchersFormOfANameAndBack) {
    const struct {
        const wchar_t* name;
        const char* form;
    } names[] = {
        {L"Z:\\games\\Forêt", "Z:\\games\\For\xeat"},
        {L"Z:\\Игры\\Клиент", "Z:\\<U+0418><U+0433><U+0440><U+044B>\\<U+041A><U+043B><U+0438>"
                              "<U+0435><U+043D><U+0442>"},
        {L"Z:\\Forêt Ёлка", "Z:\\For\xeat <U+0401><U+043B><U+043A><U+0430>"},
        {L"C:\\\U0001F3AE", "C:\\<U+1F3AE>"},
        {L"C:\\a\xD800z", "C:\\a<U+D800>z"}, // a half of a pair alone, as NTFS may hold one
    };
    for (const auto& n : names) {
        EXPECT_EQ(platform::LauncherForm(n.name), n.form) << n.form;
        EXPECT_EQ(platform::SystemPath(n.form).native(), n.name) << n.form;
    }
    const char* otherSpellings[] = {
        "C:\\<U+0041>",         // a letter of the code page's own
        "C:\\<U+00EA>",         // ê, which 1252 writes as one byte
        "C:\\<U+0041A>",        // a leading zero
        "C:\\<U+D83C><U+DFAE>", // a pair written as its halves
    };
    for (const char* form : otherSpellings)
        EXPECT_THROW(platform::SystemPath(form), EInOutError) << form;
    // What is no letter in that form is the name's own: the system refuses
    // "<" in a file name.
    for (const wchar_t* name : {L"C:\\<U+41A>", L"C:\\<U+041a>", L"C:\\<U+110000>"})
        EXPECT_EQ(platform::SystemPath(platform::LauncherForm(name)).native(), name);
    EXPECT_EQ(platform::LettersRestored(L"cannot write C:\\<U+0418>\\a.dat"),
              L"cannot write C:\\И\\a.dat");
}

TEST_F(Western, AWholeUpdateInACyrillicFolder) {
    const fs::path client = CyrillicFolder(base_.Path(), false);
    ChangeDir into(client);
    const std::string baseDir = CurrentBaseDir();
    EXPECT_EQ(baseDir, Launcher(client) + "\\");
    EXPECT_NE(baseDir.find("<U+041A><U+043B>"), std::string::npos) << baseDir;
    ExpectAWholeUpdate(client, baseDir);
}

TEST_F(Western, SettingsAndGameOptionsInACyrillicFolder) {
    ExpectSettingsAndGameOptions(CyrillicFolder(base_.Path(), false), kForestIn1252);
}

// 437 holds "ê" but no Cyrillic letter: the script names the folder in the
// one and leaves it out of its names in the other.
TEST_F(Western, TheUpdateScriptNamesNoFolderCmdCannotRead) {
    fs::create_directories(base_.Path() / L"Forêt");
    ExpectScripts({
        {"Latin", base_.Path() / L"Forêt", Launcher(base_.Path()) + "\\For\x88t\\"},
        {"Cyrillic", CyrillicFolder(base_.Path(), false), ""},
    });
}

TEST_F(Western, TheSwapRunsInWinesCmdInACyrillicFolder) {
    ExpectTheSwap(CyrillicFolder(base_.Path(), false), true);
}

TEST_F(Western, TheGameStartsInItsCyrillicFolder) {
    ExpectTheGameStart(CyrillicFolder(base_.Path(), false, L"Клиент сервера"));
}

// Wine keeps the link's target in the code page only: it is given by its
// folder's short form, also where that form is the longer one (short names
// made of short names).
TEST_F(Western, TheShortcutPointsIntoACyrillicFolder) {
    ExpectTheShortcut(kForestIn1252, L"Forêt.lnk", CyrillicFolder(base_.Path(), false));
    fs::path client = base_.Path();
    for (const wchar_t* name : {L"Я", L"Ю", L"Ё", L"Э", L"Игры", L"Клиент"})
        client /= name;
    fs::create_directories(client);
    ASSERT_GT(::GetShortPathNameW(client.c_str(), nullptr, 0), client.native().size() + 1);
    ExpectTheShortcut(kForestIn1252, L"Forêt.lnk", client);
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
