// The options dialog against real option and settings files.
#include "ui/OptionsDialog.h"
#include "support/TempDir.h"
#include "ui/HeadlessToolkit.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::ui {
namespace {

using qm::test::ChangeDir;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
namespace fs = std::filesystem;

// The toolkit is declared before the window and the dialog and so outlives both; the dialog is
// declared last and is destroyed before the main window it refers to.
class OptionsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(client_ / "system");
        // Installed=1 keeps first-start work out of these tests. CreateBackup=1 is what ticks
        // CheckBox3 when loading gets that far.
        WriteBytes(client_ / "_settings.ini", "[main]\r\nInstalled=1\r\nCreateBackup=1\r\n");
    }
    // A dialog loaded from an option file holding `video` and `game` keys
    // (nothing: no option file at all).
    TForm1& Open(const std::optional<std::string>& options) {
        if (options)
            WriteBytes(client_ / "system" / "option.ini", *options);
        main_ = std::make_unique<TFMain>(kit_);
        main_->Handle(&TFMain::FormCreate);
        dialog_ = std::make_unique<TForm1>(kit_, *main_);
        // The main window shows the dialog through this pointer, so it must be set before
        // ImgBtn5Click.
        main_->Form1 = dialog_.get();
        dialog_->Create();
        return *dialog_;
    }
    // Reads the file anew each time, so a test sees what Apply really wrote.
    std::string Options() const { return ReadBytes(client_ / "system" / "option.ini"); }

    TempDir client_;
    ChangeDir into_{client_.Path()};
    test::HeadlessToolkit kit_;
    std::unique_ptr<TFMain> main_;
    std::unique_ptr<TForm1> dialog_;
};

TEST_F(OptionsDialog, LoadsTheGameOptions) {
    // The numbers are list positions, with -1 for a value that matches no entry. In the second
    // case 0x500 and $400 are 1280 and 1024, which is entry 4, while 24 bits and 72 Hz are not in
    // their lists. Any number but zero is true, so 7 and 0.5 tick their boxes. A missing or
    // unreadable PartyLooting gives 0, and a missing IsKeepMinFrameRate gives true.
    struct Case {
        const char* name;
        std::string file;
        int resolution, depth, rate, loot;
        bool lowDetail, fullScreen;
    } cases[] = {
        {"700 + 700 is 800x600",
         "[Video]\r\nGamePlayViewportX=700\r\nGamePlayViewportY=700\r\nColorBits=32\r\n"
         "RefreshRate=85\r\nIsKeepMinFrameRate=false\r\nStartupFullScreen=TRUE\r\n[Game]\r\n"
         "PartyLooting=3\r\n",
         1, 0, 2, 3, false, true},
        {"hexadecimal and unknown values",
         "[Video]\r\nGamePlayViewportX=0x500\r\nGamePlayViewportY=$400\r\nColorBits=24\r\n"
         "RefreshRate=72\r\nIsKeepMinFrameRate=7\r\nStartupFullScreen=0\r\n[Game]\r\n"
         "PartyLooting=9\r\n",
         4, -1, -1, -1, true, false},
        {"numbers as truth values", "[Video]\r\nIsKeepMinFrameRate=1\r\nStartupFullScreen=0.5\r\n",
         -1, -1, -1, 0, true, true},
        {"unreadable integers give the default",
         "[Video]\r\nColorBits=lots\r\n[Game]\r\nPartyLooting=x\r\n", -1, -1, -1, 0, true, false},
    };
    for (const Case& c : cases) {
        TForm1& d = Open(c.file);
        // Errors add up over the cases, so the first case that causes one also fails those after
        // it.
        EXPECT_TRUE(kit_.errors.empty()) << c.name;
        EXPECT_EQ(d.ComboBox1->ItemIndex(), c.resolution) << c.name;
        EXPECT_EQ(d.ComboBox2->ItemIndex(), c.depth) << c.name;
        EXPECT_EQ(d.ComboBox3->ItemIndex(), c.rate) << c.name;
        EXPECT_EQ(d.ComboBox4->ItemIndex(), c.loot) << c.name;
        EXPECT_EQ(d.CheckBox1->Checked(), c.lowDetail) << c.name;
        EXPECT_EQ(d.CheckBox2->Checked(), c.fullScreen) << c.name;
        EXPECT_TRUE(d.CheckBox3->Checked()) << c.name; // slot 5 is "1"
    }
}

TEST_F(OptionsDialog, MissingOptionFileGivesTheDefaultsAndApplyWritesNothing) {
    TForm1& d = Open(std::nullopt);
    EXPECT_EQ(d.ComboBox1->ItemIndex(), -1);
    EXPECT_TRUE(d.CheckBox1->Checked());
    EXPECT_FALSE(d.CheckBox2->Checked());
    EXPECT_EQ(d.ComboBox4->ItemIndex(), 0);
    // Kept for comparison: the box changed next would alter this file if Apply saved it, but
    // without an option file Apply leaves the settings alone too.
    const std::string settings = ReadBytes(client_ / "_settings.ini");
    d.CheckBox3->SetChecked(false);
    d.SpeedButton1->OnClick();
    EXPECT_FALSE(fs::exists(client_ / "system" / "option.ini"));
    EXPECT_EQ(ReadBytes(client_ / "_settings.ini"), settings);
}

TEST_F(OptionsDialog, BadTruthValueStopsTheLoading) {
    // Loading goes in a fixed order and ends at the first bad truth value. ColorBits comes before
    // it and is taken; the lists and boxes after it keep their initial state, so ComboBox4 shows
    // -1 and not the default 0.
    TForm1& d =
        Open("[Video]\r\nColorBits=16\r\nIsKeepMinFrameRate=yes\r\n[Game]\r\nPartyLooting=2\r\n");
    EXPECT_EQ(kit_.errors, std::vector<std::string>{"'yes' is not a valid boolean value"});
    EXPECT_EQ(d.ComboBox2->ItemIndex(), 1);  // loaded before the error
    EXPECT_EQ(d.ComboBox4->ItemIndex(), -1); // skipped
    EXPECT_FALSE(d.CheckBox3->Checked());    // skipped
}

TEST_F(OptionsDialog, ApplyWritesEachKeyAndTheBackupSwitch) {
    TForm1& d =
        Open("; the game's own\r\n[Video]\r\nGamePlayViewportX=1024\r\nGamePlayViewportY=768\r\n"
             "Brightness=5\r\n[Game]\r\nPartyLooting=0\r\n");
    d.ComboBox1->SetItemIndex(4);
    // No depth chosen is still written, as ColorBits=16, unlike the refresh rate below.
    d.ComboBox2->SetItemIndex(-1);
    d.ComboBox3->SetItemIndex(-1); // no rate: the key stays as it is
    d.CheckBox1->SetChecked(false);
    d.CheckBox2->SetChecked(true);
    // No looting choice is written as -1.
    d.ComboBox4->SetItemIndex(-1);
    d.CheckBox3->SetChecked(false);
    // Shows the dialog and disables the main window, so the last two checks can tell that Apply
    // undid both.
    main_->ImgBtn5Click();
    d.SpeedButton1->OnClick();
    EXPECT_TRUE(kit_.errors.empty());
    // Entry 4 turns 1024 by 768 into 1280 by 1024 in place. Keys the file lacked are added at the
    // end of their section, before [Game], and the comment and Brightness stay untouched.
    EXPECT_EQ(Options(),
              "; the game's own\r\n[Video]\r\nGamePlayViewportX=1280\r\nGamePlayViewportY=1024\r\n"
              "Brightness=5\r\nColorBits=16\r\nIsKeepMinFrameRate=false\r\n"
              "StartupFullScreen=true\r\n[Game]\r\nPartyLooting=-1\r\n");
    EXPECT_NE(ReadBytes(client_ / "_settings.ini").find("CreateBackup=0"), std::string::npos);
    // The main window's own list must change along with the file.
    EXPECT_EQ(main_->Settings[kCreateBackup], "0");
    EXPECT_TRUE(kit_.windows.at(0)->enabled);
    EXPECT_FALSE(kit_.windows.at(1)->shown);
}

TEST_F(OptionsDialog, CancelKeepsTheChoicesForTheNextApply) {
    TForm1& d = Open("[Video]\r\nGamePlayViewportX=700\r\nGamePlayViewportY=700\r\n");
    // Loading 700 by 700 chose entry 1, so entry 2 is a real change. Cancel leaves the file as it
    // was but not the list, and the later Apply writes entry 2 as 1024 by 768.
    d.ComboBox1->SetItemIndex(2);
    d.SpeedButton2->OnClick();
    EXPECT_EQ(Options(), "[Video]\r\nGamePlayViewportX=700\r\nGamePlayViewportY=700\r\n");
    EXPECT_EQ(d.ComboBox1->ItemIndex(), 2);
    d.SpeedButton1->OnClick();
    EXPECT_NE(Options().find("GamePlayViewportX=1024\r\nGamePlayViewportY=768"), std::string::npos);
}

TEST_F(OptionsDialog, FailedWriteKeepsTheDialogOpen) {
    TForm1& d = Open("[Video]\r\nColorBits=32\r\n");
    // Made read-only after loading, so that only the write fails.
    fs::permissions(client_ / "system" / "option.ini", fs::perms::owner_read);
    main_->ImgBtn5Click();
    d.SpeedButton1->OnClick();
    ASSERT_EQ(kit_.errors.size(), 1u);
    EXPECT_EQ(kit_.errors[0].rfind("Unable to write to ", 0), 0u);
    // After the failure the dialog stays up and the main window stays disabled, so the choices can
    // be tried again; Cancel still gets out and enables the main window.
    EXPECT_TRUE(kit_.windows.at(1)->shown);
    EXPECT_FALSE(kit_.windows.at(0)->enabled);
    d.SpeedButton2->OnClick();
    EXPECT_TRUE(kit_.windows.at(0)->enabled);
}

} // namespace
} // namespace qm::ui
