/*
 * Checks how the launcher's settings are read from _settings.ini into a list of slots and written
 * back. Each test works in a temporary folder that it makes the current one before loading, since
 * LoadSettings is given no path and puts that folder into slot 0. Later writes find the file
 * through this slot. The tests then compare the file with the list in memory, because some writes
 * change only the file.
 */
#include "engine/client/Settings.h"
#include "common/Errors.h"
#include "platform/IniFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm {
namespace {

using test::ChangeDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

TEST(LoadSettings, ReadsTheSevenKeysIntoTheirSlots) {
    TempDir dir;
    WriteBytes(dir / "_settings.ini", "[main]\r\nNewsUrl=n\r\nUpdatesUrl=http://127.0.0.1/u/\r\n"
                                      "LinkName=Game\r\nInstalled=1\r\nCreateBackup=1\r\n"
                                      "AtRevision=12\r\nRunCustom=bin\\game.exe\r\n");
    ChangeDir cd(dir.Path());
    SettingsList list;
    ASSERT_TRUE(LoadSettings(list));
    // In slot order: the base folder first, then the seven keys, all kept as text, numbers
    // included.
    const std::vector<std::string> expected = {
        dir.BaseDir(), "n", "http://127.0.0.1/u/", "Game", "1", "1", "12", "bin\\game.exe"};
    ASSERT_EQ(list.Count(), kSlotCount);
    for (int slot = 0; slot < kSlotCount; ++slot)
        EXPECT_EQ(list[slot], expected[static_cast<size_t>(slot)]) << slot;
}

// An existing file is enough for success, even an empty one. Installed=1 under [other] must not
// leak in, so that slot still reads "0".
TEST(LoadSettings, EmptyOrMissingSectionGivesTheDefaults) {
    for (const char* content : {"[main]\r\n", "[other]\r\nInstalled=1\r\n", ""}) {
        TempDir dir;
        WriteBytes(dir / "_settings.ini", content);
        ChangeDir cd(dir.Path());
        SettingsList list;
        ASSERT_TRUE(LoadSettings(list));
        const std::vector<std::string> expected = {dir.BaseDir(), "",  "",  "Lineage II",
                                                   "0",           "0", "0", "system\\l2.exe"};
        for (int slot = 0; slot < kSlotCount; ++slot)
            EXPECT_EQ(list[slot], expected[static_cast<size_t>(slot)]) << content << slot;
    }
}

// The list then holds the base folder alone, yet reading a known slot beyond its count gives that
// slot's default, and an unknown one such as 99 gives an empty string. Callers can therefore read
// settings without checking the result of the load.
TEST(LoadSettings, MissingFileLeavesSlotZeroAndReadsGiveDefaults) {
    TempDir dir;
    ChangeDir cd(dir.Path());
    SettingsList list;
    EXPECT_FALSE(LoadSettings(list));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list[kBaseDir], dir.BaseDir());
    EXPECT_EQ(list[kCreateBackup], "0");
    EXPECT_EQ(list[kRunCustom], "system\\l2.exe");
    EXPECT_EQ(list[99], "");
}

TEST(SettingsWrites, RevisionIsAddedAndTheListKeepsItsValue) {
    TempDir dir;
    const std::string before = "[main]\r\nUpdatesUrl=x\r\n\r\n[extra]\r\nA=1\r\n";
    WriteBytes(dir / "_settings.ini", before);
    ChangeDir cd(dir.Path());
    SettingsList list;
    ASSERT_TRUE(LoadSettings(list));
    // Takes the folder and not the list, so the loaded revision stays at its default "0" until the
    // settings are loaded again.
    WriteAtRevision(list[kBaseDir], "7");
#ifndef _WIN32 // Windows' own profile functions lay the file out their way
    // The new key joins the end of [main], ahead of the blank line, and the other section keeps
    // its bytes.
    EXPECT_EQ(ReadBytes(dir / "_settings.ini"),
              "[main]\r\nUpdatesUrl=x\r\nAtRevision=7\r\n\r\n[extra]\r\nA=1\r\n");
#endif
    EXPECT_EQ(list[kAtRevision], "0");
    SettingsList again;
    ASSERT_TRUE(LoadSettings(again));
    EXPECT_EQ(again[kAtRevision], "7");
}

TEST(SettingsWrites, InstalledAndBackupSwitch) {
    TempDir dir;
    WriteBytes(dir / "_settings.ini", "[main]\r\nInstalled=0\r\nCreateBackup=1\r\n");
    ChangeDir cd(dir.Path());
    SettingsList list;
    ASSERT_TRUE(LoadSettings(list));
    WriteInstalled(list);
    ApplyCreateBackup(list, "0");
    EXPECT_EQ(ReadBytes(dir / "_settings.ini"), "[main]\r\nInstalled=1\r\nCreateBackup=0\r\n");
    // The two writes differ here: WriteInstalled leaves the list at the value it loaded, while
    // ApplyCreateBackup changes the list along with the file.
    EXPECT_EQ(list[kInstalled], "0");
    EXPECT_EQ(list[kCreateBackup], "0");
}

TEST(SettingsWrites, FailedWriteLeavesFileAndListAsTheyWere) {
    TempDir dir;
    const std::string content = "[main]\r\nCreateBackup=1\r\n";
    WriteBytes(dir / "_settings.ini", content);
    namespace fs = std::filesystem;
    // Reading must still work, so that the load succeeds and only the write fails.
    fs::permissions(dir / "_settings.ini", fs::perms::owner_read);
    ChangeDir cd(dir.Path());
    SettingsList list;
    ASSERT_TRUE(LoadSettings(list));
    try {
        ApplyCreateBackup(list, "0");
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + (dir / "_settings.ini").string());
    }
    // The list takes the new value only if the file did; otherwise the run would go on with a
    // setting that is lost at the next start.
    EXPECT_EQ(list[kCreateBackup], "1");
    EXPECT_EQ(ReadBytes(dir / "_settings.ini"), content);
    EXPECT_THROW(WriteAtRevision(list[kBaseDir], "3"), EIniFileException);
}

} // namespace
} // namespace qm
