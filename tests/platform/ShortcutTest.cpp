/*
 * Checks the desktop entries that CreateShortcut makes on Linux, and the text it returns: empty
 * when there is nothing to report, otherwise the reason why no entry was made. The fixture points
 * HOME at a temporary folder, so the tests set up their own desktop and settings there and leave
 * the user's alone.
 */
#include "platform/Processes.h"
#include "platform/SystemFolders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qm::platform {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

class Shortcut : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv gives null for an unset variable, which a std::string must not be built from. The
        // value is copied because the setenv below may invalidate the pointer.
        old_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home_.Path().c_str(), 1);
        // If set, it would take the place of $HOME/.config, where a test below puts its
        // user-dirs.dirs.
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override { setenv("HOME", old_.c_str(), 1); }
    TempDir home_;
    std::string old_;
};

TEST_F(Shortcut, DesktopEntryStartsThisLauncherInItsFolder) {
    fs::create_directory(home_ / "Desktop");
    // An entry of that name already exists, so the call must replace its content, not append to it
    // or give up.
    WriteBytes(home_ / "Desktop" / "Lineage II.desktop", "an older one");
    CreateShortcut("Lineage II", "/games/client dir\\", "Play Lineage II");
    const std::string exe = platform::ExecutablePath();
    // The client folder comes in with a closing backslash and is written with a slash:
    // "/games/client dir\" becomes "/games/client dir/".
    EXPECT_EQ(ReadBytes(home_ / "Desktop" / "Lineage II.desktop"),
              "[Desktop Entry]\nType=Application\nName=Lineage II\nComment=Play Lineage II\n"
              "Exec=\"" +
                  exe + "\"\nPath=/games/client dir/\nTerminal=false\n");
    EXPECT_NE(fs::status(home_ / "Desktop" / "Lineage II.desktop").permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
}

TEST_F(Shortcut, FollowsTheUsersDesktopFolderSetting) {
    fs::create_directories(home_ / ".config");
    fs::create_directory(home_ / "Schreibtisch");
    WriteBytes(home_ / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    CreateShortcut("Game", "/c\\", "Play");
    EXPECT_TRUE(fs::exists(home_ / "Schreibtisch" / "Game.desktop"));
}

// None, and said why, where none can be made; none asked for, none said.
TEST_F(Shortcut, NoneForAnEmptyOrImpossibleNameOrWithoutADesktop) {
    // Must run before the Desktop folder is made below, since the missing folder is the reason
    // expected here.
    EXPECT_EQ(CreateShortcut("Game", "/c\\", "Play"),
              "there is no desktop folder (" + (home_ / "Desktop").string() + " is missing)");
    fs::create_directory(home_ / "Desktop");
    EXPECT_EQ(CreateShortcut("", "/c\\", "Play"), "");
    EXPECT_EQ(CreateShortcut("a/b", "/c\\", "Play"), "LinkName \"a/b\" cannot name a file");
    // Neither refused name may leave a file behind, not even a partial one.
    EXPECT_TRUE(fs::is_empty(home_ / "Desktop"));
    EXPECT_EQ(CreateShortcut("Game", "/c\\", "Play"), "");
    EXPECT_TRUE(fs::exists(home_ / "Desktop" / "Game.desktop"));
}

} // namespace
} // namespace qm::platform
