// The launcher's windows on FLTK under Xvfb, driven from outside with
// xdotool as a player's mouse and keyboard would drive them: Esc, the back
// and forward buttons and the wheel, the window manager's close, the modal
// options dialog, its keyboard order and where it comes up. Run by ctest
// on a display of its own (tests/support/with_xvfb.sh); screenshots go to
// the folder named by QM_ARTIFACTS.
#include "LauncherWindows.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/fltk/FltkToolkit.h"

// GoogleTest before X11: Xlib's None macro would break its headers.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace qm::ui {
namespace {

using test::ChangeDir;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

class FltkWindows : public ::testing::Test, protected LauncherWindows<FltkToolkit> {
protected:
    void SetUp() override { Pump(300); }
    void TearDown() override {
        dialog_.reset();
        main_.reset();
        Pump(50);
    }

    // The UI thread's loop, for a while.
    static void Pump(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            Fl::wait(0.01);
    }
    // xdotool talks to the X server alone; the events reach us in Pump.
    static void Xdo(const std::string& args) {
        ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
        Pump(250);
    }
    static Fl_Window* WindowOfWidth(int width) {
        for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
            if (w->w() == width)
                return w;
        return nullptr;
    }
    static Fl_Window* MainWindow() { return WindowOfWidth(800); }
    static Fl_Window* Dialog() { return WindowOfWidth(220); }
    static std::string Id(Fl_Window* w) { return std::to_string(fl_xid(w)); }
    // A point of a control, on the screen.
    static std::string At(Fl_Window* w, const Control& c) {
        return std::to_string(w->x() + c.Bounds().left + c.Bounds().width / 2) + " " +
               std::to_string(w->y() + c.Bounds().top + c.Bounds().height / 2);
    }
    void Screenshot(const std::string& name) {
        const char* folder = std::getenv("QM_ARTIFACTS");
        if (!folder)
            return;
        fs::create_directories(folder);
        std::system(
            ("import -window root '" + std::string(folder) + "/" + name + "' 2>/dev/null").c_str());
    }
    // What a window manager sends when its close button or Alt+F4 is used.
    static void SendWindowManagerClose(Fl_Window* w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = fl_xid(w);
        event.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(fl_display, fl_xid(w), False, NoEventMask, &event);
        XFlush(fl_display);
        Pump(250);
    }
};

TEST_F(FltkWindows, EscAndButtonsOtherThanTheLeftOneDoNothing) {
    Fl_Window* main = MainWindow();
    ASSERT_NE(main, nullptr);
    Screenshot("fltk-main-idle.png");
    Xdo("windowfocus --sync " + Id(main) + " key Escape");
    EXPECT_FALSE(main_->Closed());
    EXPECT_TRUE(main->shown());

    const std::string exit = At(main, main_->ImgBtn3);
    // Back, forward, the wheel both ways, the middle and the right button.
    Xdo("mousemove " + exit + " click 8 click 9 click 4 click 5 click 2 click 3");
    EXPECT_FALSE(main_->Closed());
    EXPECT_FALSE(kit_.Terminated());
    Xdo("mousemove " + exit + " click 1");
    EXPECT_TRUE(main_->Closed());
}

TEST_F(FltkWindows, TheWindowManagersCloseIsTheExitButtons) {
    SendWindowManagerClose(MainWindow());
    EXPECT_TRUE(main_->Closed());
    EXPECT_TRUE(kit_.Terminated());
}

TEST_F(FltkWindows, TheDialogIsModalCentredEachTimeAndTabStartsAtTheFirstList) {
    Fl_Window* main = MainWindow();
    main_->Host()->Move({100, 80});
    Pump(100);
    main_->ImgBtn5Click();
    Pump(300);
    Fl_Window* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->shown());
    EXPECT_EQ(dialog->x(), 100 + (800 - 220) / 2);
    EXPECT_EQ(dialog->y(), 80 + (599 - 300) / 2);
    Screenshot("fltk-options-dialog.png");

    // Lists and boxes in the dialog's keyboard order; the flat buttons are
    // never in it.
    Xdo("windowfocus --sync " + Id(dialog));
    std::vector<int> order;
    for (int i = 0; i < 8; ++i) {
        for (int c = 0; c < dialog->children(); ++c)
            if (Fl::focus() == dialog->child(c))
                order.push_back(c);
        Xdo("key Tab");
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0}));
    EXPECT_STREQ(dialog->child(3)->label(), "Low Detail");
    EXPECT_STREQ(dialog->child(6)->label(), "Create Backup before update");

    // The main window takes nothing meanwhile, not even its Exit button.
    Xdo("mousemove " + At(main, main_->ImgBtn3) + " click 1");
    EXPECT_FALSE(main_->Closed());
    EXPECT_TRUE(dialog->shown());

    Xdo("windowfocus --sync " + Id(dialog) + " key Escape"); // Cancel
    EXPECT_FALSE(dialog->shown());
    EXPECT_TRUE(main_->Enabled());
    EXPECT_FALSE(main_->Closed());

    main_->Host()->Move({300, 200});
    Pump(100);
    main_->ImgBtn5Click();
    Pump(300);
    ASSERT_TRUE(dialog->shown());
    EXPECT_EQ(dialog->x(), 300 + (800 - 220) / 2);
    EXPECT_EQ(dialog->y(), 200 + (599 - 300) / 2);
    SendWindowManagerClose(dialog); // Cancel as well
    EXPECT_FALSE(dialog->shown());
    EXPECT_FALSE(main_->Closed());
}

} // namespace
} // namespace qm::ui
