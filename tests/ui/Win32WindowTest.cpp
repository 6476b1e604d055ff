// The launcher's windows on the real Windows API (under Wine in the Windows
// leg), driven with the messages that keys and buttons make: Esc, Alt+F4,
// the back button, the modal options dialog, its keyboard order through
// IsDialogMessage, and where it comes up.
#include "LauncherWindows.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/win32/Win32Toolkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <windows.h>

namespace qm::ui {
namespace {

using test::ChangeDir;
using test::TempDir;
using test::WriteBytes;

class Win32Windows : public ::testing::Test, protected LauncherWindows<Win32Toolkit> {
protected:
    void SetUp() override { Pump(); }

    void Pump() {
        for (int i = 0; i < 20; ++i) {
            kit_.PumpPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Our windows are told apart by their width.
    static HWND WindowOfWidth(int width) {
        struct Search {
            int width;
            HWND found;
        } search{width, nullptr};
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND hwnd, LPARAM param) {
                auto* s = reinterpret_cast<Search*>(param);
                RECT r;
                ::GetWindowRect(hwnd, &r);
                if (r.right - r.left == s->width)
                    s->found = hwnd;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    static HWND MainHwnd() { return WindowOfWidth(800); }
    static HWND DialogHwnd() { return WindowOfWidth(220); }
    // A key as the keyboard makes it: to the window with the focus.
    void Key(UINT vk, bool alt = false) {
        HWND to = ::GetFocus() ? ::GetFocus() : MainHwnd();
        const LPARAM bits = 1 | (alt ? 1 << 29 : 0);
        ::PostMessageW(to, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, bits);
        ::PostMessageW(to, alt ? WM_SYSKEYUP : WM_KEYUP, vk, bits | 0xC0000000);
        Pump();
    }
    // A button pressed and released over a control of the main window.
    void Click(const Control& c, UINT down, UINT up, WPARAM extra = 0) {
        RECT r;
        ::GetWindowRect(MainHwnd(), &r);
        ::SetCursorPos(r.left + c.Bounds().left + 5, r.top + c.Bounds().top + 5);
        const LPARAM at = MAKELPARAM(c.Bounds().left + 5, c.Bounds().top + 5);
        ::PostMessageW(MainHwnd(), down, extra, at);
        ::PostMessageW(MainHwnd(), up, extra, at);
        Pump();
    }
};

TEST_F(Win32Windows, TheArtworkComesFromTheExecutablesResources) {
    const ImagePtr& skin = main_->Image1.GetPicture();
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->width, 800);
    EXPECT_EQ(skin->At(0, 0) & 0xffffff, 0xff00ffu);
    ASSERT_TRUE(main_->ImgBtn2.PictureOver);
    EXPECT_EQ(main_->ImgBtn2.PictureOver->width, 129);
}

TEST_F(Win32Windows, EscAndButtonsOtherThanTheLeftOneDoNothing) {
    ::SetFocus(MainHwnd());
    Key(VK_ESCAPE);
    EXPECT_FALSE(main_->Closed());
    Click(main_->ImgBtn3, WM_XBUTTONDOWN, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1));
    Click(main_->ImgBtn3, WM_RBUTTONDOWN, WM_RBUTTONUP);
    Click(main_->ImgBtn3, WM_MBUTTONDOWN, WM_MBUTTONUP);
    EXPECT_FALSE(main_->Closed());
    Click(main_->ImgBtn3, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON);
    EXPECT_TRUE(main_->Closed());
}

TEST_F(Win32Windows, AltF4IsTheExitButtons) {
    ::SetFocus(MainHwnd());
    Key(VK_F4, /*alt=*/true);
    EXPECT_TRUE(main_->Closed());
    EXPECT_TRUE(kit_.Terminated());
}

TEST_F(Win32Windows, TheDialogIsModalCentredEachTimeAndTabStartsAtTheFirstList) {
    main_->Host()->Move({100, 80});
    main_->ImgBtn5Click();
    Pump();
    HWND dialog = DialogHwnd();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(::IsWindowVisible(dialog));
    RECT r;
    ::GetWindowRect(dialog, &r);
    EXPECT_EQ(r.left, 100 + (800 - 220) / 2);
    EXPECT_EQ(r.top, 80 + (599 - 300) / 2);
    EXPECT_FALSE(::IsWindowEnabled(MainHwnd()));

    // Lists and boxes in the dialog's keyboard order, through
    // IsDialogMessage; the flat buttons are never in it.
    std::vector<HWND> children;
    for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        children.push_back(c);
    ASSERT_EQ(children.size(), 9u);
    std::vector<int> order;
    for (int i = 0; i < 8; ++i) {
        for (size_t c = 0; c < children.size(); ++c)
            if (::GetFocus() == children[c] || ::IsChild(children[c], ::GetFocus()))
                order.push_back(static_cast<int>(c));
        Key(VK_TAB);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0}));

    // The main window takes nothing meanwhile, not even its Exit button.
    Click(main_->ImgBtn3, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON);
    EXPECT_FALSE(main_->Closed());

    Key(VK_ESCAPE); // Cancel
    EXPECT_FALSE(::IsWindowVisible(dialog));
    EXPECT_TRUE(::IsWindowEnabled(MainHwnd()));
    EXPECT_FALSE(main_->Closed());

    main_->Host()->Move({300, 200});
    main_->ImgBtn5Click();
    Pump();
    ::GetWindowRect(dialog, &r);
    EXPECT_EQ(r.left, 300 + (800 - 220) / 2);
    EXPECT_EQ(r.top, 200 + (599 - 300) / 2);
    ::PostMessageW(dialog, WM_CLOSE, 0, 0); // its close: Cancel as well
    Pump();
    EXPECT_FALSE(::IsWindowVisible(dialog));
    EXPECT_FALSE(main_->Closed());
}

// The text of the message box that this thread shows, once it is there;
// the box is then closed.
std::wstring TextOfTheBox(DWORD thread) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        HWND box = nullptr;
        ::EnumThreadWindows(
            thread,
            [](HWND hwnd, LPARAM param) {
                wchar_t name[16] = {};
                ::GetClassNameW(hwnd, name, 16);
                if (std::wstring(name) == L"#32770" && ::IsWindowVisible(hwnd))
                    *reinterpret_cast<HWND*>(param) = hwnd;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&box));
        if (box) {
            wchar_t text[256] = {};
            ::GetDlgItemTextW(box, 0xFFFF, text, 256); // the box's text
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return L"(no message box within 60 seconds)";
}

// A message that names a file in a folder whose letters the code page lacks
// (the launcher's form) shows the letters.
TEST_F(Win32Windows, AMessageShowsTheLettersOfAFoldersName) {
    std::wstring shown;
    std::thread reader([&, thread = ::GetCurrentThreadId()] { shown = TextOfTheBox(thread); });
    kit_.ShowError("Access is denied (error 5): C:\\<U+0418><U+0433><U+0440><U+044B>\\a.dat");
    reader.join();
    EXPECT_EQ(shown, L"Access is denied (error 5): C:\\Игры\\a.dat");
}

} // namespace
} // namespace qm::ui
