// The main window's handlers on a window system without a display, against
// real settings files, a real update server on 127.0.0.1 and real programs.
#include "ui/MainWindow.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"
#include "ui/HeadlessToolkit.h"
#include "ui/OptionsDialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qm::ui {
namespace {

using qm::test::ChangeDir;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
namespace fs = std::filesystem;

// A test writes its settings first, then calls Create, then fires the timer or clicks. What a run
// has to tell the window arrives only while the test pumps the toolkit.
class MainWindow : public ::testing::Test {
protected:
    // The tests expect the shortcut under HOME, so HOME becomes a temporary folder with a Desktop
    // in it. XDG_CONFIG_HOME is removed because it could lead a lookup of the desktop folder
    // elsewhere.
    void SetUp() override {
        fs::create_directory(home_ / "Desktop");
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home_.Path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override { setenv("HOME", oldHome_.c_str(), 1); }

    // A test that never calls this has no _settings.ini at all. The keys follow UpdatesUrl inside
    // [main], so each must bring its own line end.
    void Settings(const std::string& keys) {
        WriteBytes(client_ / "_settings.ini",
                   "[main]\r\nUpdatesUrl=" + server_.Url() + "\r\n" + keys);
    }
    // Runs FormCreate as the program's start would. A start that fails still returns the window;
    // its error is then found in kit_.errors.
    std::unique_ptr<TFMain> Create() {
        auto main = std::make_unique<TFMain>(kit_);
        main->Handle(&TFMain::FormCreate);
        return main;
    }
    // The UI thread's loop: the run's notifications reach the window here.
    template <typename Done> bool PumpUntil(Done done) {
        // Pumping comes before the check, so a condition changed by a queued routine is seen in
        // the same round. With 2000 rounds of 5 ms sleep it gives up after about ten seconds at
        // the earliest.
        for (int i = 0; i < 2000; ++i) {
            kit_.Pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void WaitForRun(TFMain& main) {
        ASSERT_TRUE(PumpUntil([&] { return !main.RunActive(); }));
        // The run may queue its last routines between the final pump and the moment it turns
        // inactive; this pump delivers them before the test looks at the window.
        kit_.Pump();
    }
    // Index 0 belongs to the first Create of the test. After a second Create these two still mean
    // the first window and its timer.
    test::HeadlessWindow& Window() { return *kit_.windows.at(0); }
    test::HeadlessTimer& Timer1() { return *kit_.timers.at(0); }

    qm::test::UpdateServer server_;
    TempDir home_, client_;
    // Must stay below client_, since members are built in the order declared and this one needs
    // the folder's path.
    ChangeDir into_{client_.Path()};
    test::HeadlessToolkit kit_;
    std::string oldHome_;
};

// Settings is not called, so there is no file to read. The start must then end without a timer, a
// shortcut or a single request to the server.
TEST_F(MainWindow, MissingSettingsShowTheMessageAndEndTheProgram) {
    auto main = Create();
    EXPECT_EQ(kit_.messages, std::vector<std::string>{"ERROR: _settings.ini Not Found !"});
    EXPECT_FALSE(Timer1().running);
    EXPECT_TRUE(kit_.terminated);
    EXPECT_TRUE(Window().hasRegion); // shaped all the same
    EXPECT_TRUE(fs::is_empty(home_ / "Desktop"));
    EXPECT_EQ(server_.Http().Requests().size(), 0u);
}

TEST_F(MainWindow, FirstStartWritesInstalledThenMakesTheShortcutOnce) {
    // There is no Installed key here, and that counts as a first start.
    Settings("LinkName=Our Game\r\n");
    auto main = Create();
    EXPECT_TRUE(kit_.errors.empty()) << kit_.errors.front();
    EXPECT_NE(ReadBytes(client_ / "_settings.ini").find("Installed=1"), std::string::npos);
    ASSERT_TRUE(fs::exists(home_ / "Desktop" / "Our Game.desktop"));
    EXPECT_TRUE(Timer1().running);
    EXPECT_EQ(Timer1().intervalMs, 1000);
    EXPECT_TRUE(Window().hasRegion);
    EXPECT_EQ(Window().region.front().left, 1); // the key-coloured top-left pixel is cut

    // The first start left Installed=1 in the file. With the shortcut deleted, a second start that
    // made it again would be noticed.
    fs::remove(home_ / "Desktop" / "Our Game.desktop");
    auto again = Create();
    EXPECT_FALSE(fs::exists(home_ / "Desktop" / "Our Game.desktop"));
}

// A window has no standard error to say it on: the first run's log says it.
TEST_F(MainWindow, AShortcutNotMadeIsSaidInTheFirstRunsLog) {
    // Without a Desktop folder the shortcut cannot be made, and Create goes on regardless; the
    // reason waits until the first run opens its log.
    fs::remove(home_ / "Desktop");
    Settings("LinkName=Our Game\r\n");
    auto main = Create();
    Timer1().Fire();
    WaitForRun(*main);
    const std::string log = ReadBytes(client_ / ".quillmark" / "quillmark.log");
    EXPECT_NE(log.find("the desktop shortcut \"Our Game\" was not made: there is no desktop "
                       "folder"),
              std::string::npos)
        << log;
    Timer1().Fire(); // said once: the next run adds nothing of it
    WaitForRun(*main);
    const std::string both = ReadBytes(client_ / ".quillmark" / "quillmark.log");
    const size_t first = both.find("was not made");
    ASSERT_NE(first, std::string::npos) << both;
    EXPECT_EQ(both.find("was not made", first + 1), std::string::npos) << both;
}

TEST_F(MainWindow, FailedFirstStartWriteSkipsShortcutAndShape) {
    Settings("Installed=0\r\n");
    // Installed=0 asks for the first start's write, and the read-only file makes that write fail.
    // The failure ends FormCreate before the shortcut and the window's shape, so neither may exist
    // afterwards.
    fs::permissions(client_ / "_settings.ini", fs::perms::owner_read);
    auto main = Create();
    ASSERT_EQ(kit_.errors.size(), 1u);
    // rfind from position 0 can match only at the very start, so this compares the beginning of
    // the text and leaves the rest open.
    EXPECT_EQ(kit_.errors[0].rfind("Unable to write to ", 0), 0u);
    EXPECT_TRUE(fs::is_empty(home_ / "Desktop"));
    EXPECT_FALSE(Window().hasRegion);
}

TEST_F(MainWindow, RunStartRefusesSettingsThatAreNoIntegers) {
    Settings("Installed=1\r\nAtRevision=12a\r\n");
    auto main = Create();
    // A caption that is not empty, so that its being cleared can be seen below.
    main->Label3.SetCaption("old");
    Timer1().Fire();
    EXPECT_EQ(kit_.errors, std::vector<std::string>{"'12a' is not a valid integer value"});
    // The timer is stopped although no run came of it, so the same error does not return with
    // every tick.
    EXPECT_FALSE(Timer1().running);
    EXPECT_FALSE(main->RunActive());
    EXPECT_EQ(main->Label3.Caption(), ""); // emptied before the conversion failed
}

TEST_F(MainWindow, TimersRunUpdatesTheClientAndOnlyOneRunIsEverActive) {
    qm::test::ListText list;
    list.rev = "4";
    list.critical = {server_.Publish("system\\game.dat", "data")};
    server_.WriteList(list);
    // Holds the list back so that the run is still under way when the two clicks arrive.
    server_.DelayList(300);
    Settings("Installed=1\r\nAtRevision=3\r\n");
    auto main = Create();
    Timer1().Fire();
    main->ImgBtn2Click(); // a check while the timer's run is under way
    main->ImgBtn2Click();
    // The buttons change through routines the run queues, so the test has to pump until the first
    // one is hidden. Exit stays visible during a run.
    EXPECT_TRUE(PumpUntil([&] { return !main->ImgBtn1.Visible(); }));
    EXPECT_FALSE(main->ImgBtn2.Visible());
    EXPECT_TRUE(main->ImgBtn3.Visible());
    EXPECT_FALSE(main->ImgBtn5.Enabled());
    WaitForRun(*main);
    // One request for three starts: both clicks were ignored while the timer's run was active.
    EXPECT_EQ(server_.Http().CountRequests("/files.lst.bz2"), 1);
    EXPECT_EQ(main->Label3.Caption(), "All the files have been updated");
    // The list names the file with a backslash; on disk it is game.dat inside the folder system.
    EXPECT_EQ(ReadBytes(client_ / "system" / "game.dat"), "data");
    EXPECT_NE(ReadBytes(client_ / "_settings.ini").find("AtRevision=4"), std::string::npos);
    EXPECT_EQ(main->Settings[kAtRevision], "3"); // the list keeps what was read at start
    EXPECT_TRUE(main->ImgBtn1.Visible() && main->ImgBtn2.Visible() && main->ImgBtn5.Enabled());
    EXPECT_EQ(main->Gauge1.Progress(), 0);
    EXPECT_EQ(main->Gauge2.Progress(), 0);

    // Idle again: the check button starts a full check.
    main->ImgBtn2Click();
    WaitForRun(*main);
    // The count goes from 1 to 2, so the click was taken again once the first run had ended.
    EXPECT_EQ(server_.Http().CountRequests("/files.lst.bz2"), 2);
}

TEST_F(MainWindow, ClosingDuringARunDropsItsLateNotifications) {
    qm::test::ListText list;
    list.rev = "9";
    list.critical = {server_.Publish("a.txt", "A")};
    server_.WriteList(list);
    // Long enough for the window to close while the run still waits for its list.
    server_.DelayList(1500);
    Settings("Installed=1\r\n");
    auto main = Create();
    Timer1().Fire();
    EXPECT_TRUE(PumpUntil([&] { return !main->ImgBtn1.Visible(); })); // under way
    main->ImgBtn3Click();
    // Taken right after the close; any notification that still got through would change it.
    const std::string shownAtClose = main->Label3.Caption();
    EXPECT_TRUE(kit_.terminated);
    EXPECT_FALSE(Window().shown);
    // Told to stop, the run ends within a moment and cleans up after itself.
    const auto closed = std::chrono::steady_clock::now();
    // This keeps pumping after the close, so late routines do get their chance to run; they must
    // leave the window alone.
    WaitForRun(*main);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2));
    EXPECT_EQ(main->Label3.Caption(), shownAtClose); // nothing reached the window after it closed
    // The list's revision 9 was never recorded, and neither the list nor the published file is
    // left in the client folder.
    EXPECT_EQ(ReadBytes(client_ / "_settings.ini").find("AtRevision"), std::string::npos);
    EXPECT_FALSE(fs::exists(client_ / "files.lst"));
    EXPECT_FALSE(fs::exists(client_ / "files.lst.bz2"));
    EXPECT_FALSE(fs::exists(client_ / "a.txt"));
}

TEST_F(MainWindow, PlayStartsTheGameAndCloses) {
    fs::create_directory(client_ / "bin");
    // The script writes to a relative path. Finding started.txt in bin shows that the game runs
    // with its own folder as working directory, not the launcher's.
    WriteBytes(client_ / "bin" / "game.sh", "#!/bin/sh\npwd > started.txt\n");
    Settings("Installed=1\r\nRunCustom=bin\\game.sh\r\n");
    auto main = Create();
    main->ImgBtn1.OnClick();
    EXPECT_TRUE(kit_.errors.empty());
    EXPECT_TRUE(kit_.terminated);
    EXPECT_FALSE(Timer1().running); // no run after a play click
    // The game is a process of its own and may not have written yet when OnClick returns, so up to
    // 200 rounds of 10 ms are allowed, about two seconds.
    for (int i = 0; i < 200 && !fs::exists(client_ / "bin" / "started.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(client_ / "bin" / "started.txt"));
}

// The failed start is reported once and leaves the launcher usable: it does not terminate, and the
// timer keeps running so that the update run can still come.
TEST_F(MainWindow, PlayThatCannotStartShowsTheErrorAndStays) {
    Settings("Installed=1\r\nRunCustom=missing\\game.exe\r\n");
    auto main = Create();
    main->ImgBtn1.OnClick();
    ASSERT_EQ(kit_.errors.size(), 1u);
    EXPECT_FALSE(kit_.terminated);
    EXPECT_TRUE(Timer1().running);
}

// The options button disables the window and shows the dialog, created
// hidden; the main window takes no input meanwhile. Cancel, Esc and the
// dialog's close all close it. Esc never closes the launcher; the window
// system's close (Alt+F4, the close command) is the Exit button's.
TEST_F(MainWindow, OptionsDialogKeysAndTheWindowSystemsClose) {
    Settings("Installed=1\r\n");
    auto main = Create();
    // Created after the main window, so it is windows.at(1) in the toolkit and goes out of scope
    // first.
    TForm1 options(kit_, *main);
    main->Form1 = &options;
    options.Create();
    EXPECT_FALSE(kit_.windows.at(1)->shown);
    main->EscapePressed();
    EXPECT_FALSE(main->Closed());

    main->ImgBtn5Click();
    EXPECT_FALSE(Window().enabled);
    EXPECT_TRUE(kit_.windows.at(1)->shown);
    options.SpeedButton2->OnClick();
    EXPECT_TRUE(Window().enabled);
    EXPECT_FALSE(kit_.windows.at(1)->shown);

    main->ImgBtn5Click();
    // A point five pixels inside the Exit button. The move, press and release below make a full
    // left click through the window's own mouse handling, where a disabled window must ignore it;
    // calling the handler directly would not test that.
    const Point exit{main->ImgBtn3.Bounds().left + 5, main->ImgBtn3.Bounds().top + 5};
    main->MouseMove(exit);
    main->MouseDown(MouseButton::Left, exit);
    main->MouseUp(MouseButton::Left, exit);
    EXPECT_FALSE(main->Closed());
    options.EscapePressed();
    EXPECT_FALSE(kit_.windows.at(1)->shown);
    EXPECT_TRUE(Window().enabled);
    main->ImgBtn5Click();
    options.CloseRequested();
    EXPECT_FALSE(kit_.windows.at(1)->shown);
    EXPECT_TRUE(main->Enabled());

    // The dialog is closed and the main window enabled again, so this close request does end the
    // program.
    main->CloseRequested();
    EXPECT_TRUE(main->Closed());
    EXPECT_TRUE(kit_.Terminated());
}

// Under the gauges, lines of our own: what the run did, or why it failed
// and where the log is; the status line keeps its own texts.
TEST_F(MainWindow, AfterARunItsLinesTellWhatItDidOrWhy) {
    qm::test::ListText list;
    list.rev = "4";
    list.critical = {server_.Publish("system\\game.dat", "data")};
    server_.WriteList(list);
    Settings("Installed=1\r\n");
    auto main = Create();
    std::vector<std::string> shown;
    // Collects every text reported, so the last one can be compared with the labels.
    main->OnRunLinesShown = [&](const std::string& lines) { shown.push_back(lines); };
    Timer1().Fire();
    WaitForRun(*main);
    EXPECT_EQ(main->Label3.Caption(), "All the files have been updated");
    EXPECT_EQ(main->RunLine1.Caption().rfind("1 file fetched, ", 0), 0u)
        << main->RunLine1.Caption();
    EXPECT_EQ(main->RunLine2.Caption(), "");
    ASSERT_FALSE(shown.empty());
    // The second line is empty here, so the report is the first line followed by two line ends.
    EXPECT_EQ(shown.back(), main->RunLine1.Caption() + "\n\n");

    // The file is now present and matches the list, so this check fetches nothing and reports one
    // file checked.
    main->ImgBtn2Click();
    WaitForRun(*main);
    EXPECT_EQ(main->Label3.Caption(), "");
    EXPECT_EQ(main->RunLine1.Caption(), "1 file checked, all good");

    WriteBytes(client_ / "_settings.ini", "[main]\r\nUpdatesUrl=\r\nInstalled=1\r\n");
    // The new window's timers are appended to the list, so the old size is the index of its first
    // one; Timer1() would still return the first window's.
    const size_t timers = kit_.timers.size();
    auto unset = Create();
    kit_.timers.at(timers)->Fire();
    WaitForRun(*unset);
    EXPECT_EQ(unset->Label3.Caption(), "Update Failed");
    EXPECT_EQ(
        unset->RunLine1.Caption().rfind("UpdatesUrl in _settings.ini is no server's address", 0),
        0u)
        << unset->RunLine1.Caption();
    // The log lies below the current folder, which the fixture made the client folder.
    EXPECT_EQ(unset->RunLine2.Caption(),
              "More in the log: " + (fs::current_path() / ".quillmark" / "quillmark.log").string());
}

TEST_F(MainWindow, AListTheServerDoesNotHaveIsSaidBesideUpdateFailed) {
    // No list is published, so the server is reached but cannot give files.lst.bz2. Only the start
    // of the line is compared, because the reason follows the colon.
    Settings("Installed=1\r\n");
    auto main = Create();
    Timer1().Fire();
    WaitForRun(*main);
    EXPECT_EQ(main->Label3.Caption(), "Update Failed");
    EXPECT_EQ(main->RunLine1.Caption().rfind("the update server does not give files.lst.bz2: ", 0),
              0u)
        << main->RunLine1.Caption();
    EXPECT_EQ(main->RunLine2.Caption().rfind("More in the log: ", 0), 0u);
}

} // namespace
} // namespace qm::ui
