/*
 * Implements the launcher's windows, controls, timers and picture loading on the plain Windows
 * API. Messages reach FormWindow::Procedure, which finds the object stored with the window and
 * turns them into calls on its Form; the form paints through a GDI canvas into an off-screen
 * bitmap. Other threads post to a message-only window, and their work runs in whatever loop is
 * taking messages. Fonts, brushes and bitmaps are kept in statics shared by all windows. The
 * toolkit has to be constructed first: it registers the window class and starts COM, which
 * LoadArtwork needs.
 */
#include "ui/win32/Win32Toolkit.h"

#include "platform/win32/ComRef.h"
#include "platform/win32/Wide.h"

#include <cctype>
#include <map>
#include <set>
#include <utility>
#include <vector>

// windows.h first: the other headers of the platform build on it.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <uxtheme.h>
#include <wincodec.h>
// Ours, not the Windows macros of the same names.
#undef CreateWindow
#undef DrawText
#undef LoadImage

namespace qm::ui {

namespace {

using platform::ComRef;

const wchar_t* const kFormClass = L"QuillmarkForm";
const wchar_t* const kDispatchClass = L"QuillmarkDispatch";
// Posted to the message-only window: the worker's routines are waiting.
constexpr UINT kRunPending = WM_APP + 1;

// Owns one GDI object (font, brush, bitmap, region) and deletes it.
template <typename Handle> class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : handle_(handle) {}
    ~GdiObject() {
        if (handle_)
            ::DeleteObject(handle_);
    }
    // Leaves the other object empty, so that the handle is deleted once.
    GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    // Swaps and deletes nothing itself: the handle held before passes to the other object, whose
    // destructor deletes it.
    GdiObject& operator=(GdiObject&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle Get() const { return handle_; }
    // Hands the object to whoever takes it over (a window takes its region).
    Handle Release() { return std::exchange(handle_, nullptr); }

private:
    Handle handle_ = nullptr;
};

// A memory device context, deleted on every way out.
class MemoryDc {
public:
    explicit MemoryDc(HDC like) : dc_(::CreateCompatibleDC(like)) {}
    ~MemoryDc() {
        if (dc_)
            ::DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

// Selects an object into a device context for the life of the object.
class Selection {
public:
    // Puts the former object back at the end of the scope. Declare it after the device context and
    // the object it selects, so that it is undone first: GDI should not delete an object that is
    // still selected.
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(::SelectObject(dc, object)) {}
    ~Selection() { ::SelectObject(dc_, old_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// With MB_ERR_INVALID_CHARS the count is 0 for bytes that are not valid UTF-8. It is 0 for an
// empty text as well, hence the separate test.
bool IsUtf8(const std::string& text) {
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0) > 0 ||
           text.empty();
}

// Our captions are UTF-8; texts from the list are in the system's code page,
// and a message may name a file in the launcher's form.
std::wstring Wide(const std::string& text) {
    // Plain ASCII passes the test and reads the same in either encoding. The first conversion only
    // counts the characters, and the second fills a string of that length; an empty text gives 0
    // and an empty string.
    const UINT page = IsUtf8(text) ? CP_UTF8 : CP_ACP;
    const int n =
        ::MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return platform::LettersRestored(wide);
}

COLORREF ToColorRef(Color c) {
    return RGB(c.r, c.g, c.b);
}

// GDI objects made once and kept for the life of the process, each owned.
HFONT FontFor(const Font& font) {
    // One font per height and weight. The positive height asks CreateFontW for the whole cell,
    // leading included; a negative one would mean the characters alone. If creation fails, the
    // slot stays empty and the next call tries again.
    static std::map<std::pair<int, bool>, GdiObject<HFONT>> fonts;
    auto& slot = fonts[{font.height, font.bold}];
    if (!slot.Get())
        slot = GdiObject<HFONT>(
            ::CreateFontW(font.height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                          FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif"));
    return slot.Get();
}

// Pictures as device-independent bitmaps, premultiplied for AlphaBlend, made
// once per picture.
HBITMAP BitmapFor(const Image& image) {
    // Keyed by the Image's address, so an Image must stay alive and unchanged once drawn; another
    // one at the same address would get the old bitmap.
    static std::map<const Image*, GdiObject<HBITMAP>> bitmaps;
    GdiObject<HBITMAP>& made = bitmaps[&image];
    if (made.Get())
        return made.Get();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height; // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so pixel i of the image is word i of the bitmap.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    made =
        GdiObject<HBITMAP>(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    // A failure leaves the slot empty: this call returns null, Blit then draws nothing, and the
    // next draw tries again.
    if (!made.Get())
        return nullptr;
    auto* out = static_cast<uint32_t*>(bits);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint32_t p = image.pixels[i];
        const uint32_t a = p >> 24;
        // Without hasAlpha the top byte of the pixel is ignored and set to 255.
        if (!image.hasAlpha || a == 255) {
            out[i] = p | 0xff000000u;
            continue;
        }
        // AlphaBlend expects colours already multiplied by their alpha: 0x80ff4000 has a = 128, so
        // red becomes 128 and green 64 * 128 / 255 = 32, which gives 0x80802000.
        const uint32_t r = (p >> 16 & 0xff) * a / 255, g = (p >> 8 & 0xff) * a / 255,
                       b = (p & 0xff) * a / 255;
        out[i] = a << 24 | r << 16 | g << 8 | b;
    }
    return made.Get();
}

// Draws into a device context that it does not own; FormWindow::Paint gives it the one of the
// off-screen bitmap.
class Win32Canvas : public Canvas {
public:
    explicit Win32Canvas(HDC dc) : dc_(dc) {}
    void DrawImage(const Image& image, int x, int y) override {
        Blit(image, {x, y, image.width, image.height});
    }
    void DrawImageScaled(const Image& image, const Rect& target) override { Blit(image, target); }
    void FillRect(const Rect& r, Color color) override {
        RECT rect{r.left, r.top, r.Right(), r.Bottom()};
        GdiObject<HBRUSH> brush(::CreateSolidBrush(ToColorRef(color)));
        ::FillRect(dc_, &rect, brush.Get());
    }
    void DrawText(const std::string& text, const Rect& box, Color color, const Font& font,
                  TextAlign align) override {
        Selection selected(dc_, FontFor(font));
        ::SetTextColor(dc_, ToColorRef(color));
        ::SetBkMode(dc_, TRANSPARENT);
        // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX shows an "&" as
        // itself instead of underlining the next letter.
        RECT rect{box.left, box.top, box.Right(), box.Bottom()};
        const std::wstring wide = Wide(text);
        ::DrawTextW(dc_, wide.c_str(), static_cast<int>(wide.size()), &rect,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                        (align == TextAlign::Center ? DT_CENTER : DT_LEFT));
    }
    int TextWidth(const std::string& text, const Font& font) override {
        // Measures with the same font and conversion as DrawText, so that the width fits what will
        // be drawn.
        Selection selected(dc_, FontFor(font));
        const std::wstring wide = Wide(text);
        SIZE size{};
        ::GetTextExtentPoint32W(dc_, wide.c_str(), static_cast<int>(wide.size()), &size);
        return size.cx;
    }
    void PushClip(const Rect& r) override {
        ::SaveDC(dc_);
        ::IntersectClipRect(dc_, r.left, r.top, r.Right(), r.Bottom());
    }
    // Restores the latest SaveDC, which PushClip made. That brings back the whole state and not
    // just the clip, so the calls must nest, and a Selection made after PushClip should end before
    // PopClip.
    void PopClip() override { ::RestoreDC(dc_, -1); }

private:
    // Three ways to copy: a picture with alpha is blended, which also stretches it; an opaque one
    // of the same size is copied directly; any other is stretched with HALFTONE, which averages
    // source pixels.
    void Blit(const Image& image, const Rect& target) {
        HBITMAP bitmap = BitmapFor(image);
        if (!bitmap)
            return;
        MemoryDc memory(dc_);
        HDC source = memory.Get();
        Selection selected(source, bitmap);
        if (image.hasAlpha) {
            // The constant alpha of 255 adds no transparency of its own, so the pixels' alpha
            // alone decides.
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            ::AlphaBlend(dc_, target.left, target.top, target.width, target.height, source, 0, 0,
                         image.width, image.height, blend);
        } else if (target.width == image.width && target.height == image.height) {
            ::BitBlt(dc_, target.left, target.top, target.width, target.height, source, 0, 0,
                     SRCCOPY);
        } else {
            ::SetStretchBltMode(dc_, HALFTONE);
            ::StretchBlt(dc_, target.left, target.top, target.width, target.height, source, 0, 0,
                         image.width, image.height, SRCCOPY);
        }
    }
    HDC dc_;
};

// The options dialog's colours for its native controls, by control.
struct ChildColours {
    COLORREF text;
    // Belongs to BrushFor's cache, not to this entry.
    HBRUSH background;
};

// Filled by Child when a control is made and read when Windows asks its parent for colours.
std::map<HWND, ChildColours>& Colours() {
    static std::map<HWND, ChildColours> colours;
    return colours;
}

// One brush per colour, shared by the controls that use it. Windows paints with the brush after
// FormWindow::Handle has returned it and does not delete it, so it has to be kept.
HBRUSH BrushFor(Color colour) {
    static std::map<COLORREF, GdiObject<HBRUSH>> brushes;
    GdiObject<HBRUSH>& slot = brushes[ToColorRef(colour)];
    if (!slot.Get())
        slot = GdiObject<HBRUSH>(::CreateSolidBrush(ToColorRef(colour)));
    return slot.Get();
}

// The object and its HWND point at each other: hwnd_ here, and the object's address in the
// window's user data. The form is held by reference and must outlive the window.
class FormWindow : public WindowHost {
public:
    FormWindow(Form& form, const std::string& title, Placement placement, WindowHost* owner)
        : form_(form),
          owner_(placement == Placement::CenterOverOwner ? dynamic_cast<FormWindow*>(owner)
                                                         : nullptr) {
        // Centre needs only form_ and owner_, which are set by now, so it works before the window
        // exists.
        const Point at = Centre();
        // A dialog: owned by its window, and its keys (Tab, Esc) go through
        // IsDialogMessage in the message loop.
        hwnd_ = ::CreateWindowExW(owner_ ? WS_EX_CONTROLPARENT : WS_EX_APPWINDOW, kFormClass,
                                  Wide(title).c_str(), WS_POPUP | WS_CLIPCHILDREN, at.x, at.y,
                                  form.Width(), form.Height(), owner_ ? owner_->hwnd_ : nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), this);
        if (owner_)
            DialogWindows().insert(hwnd_);
    }
    ~FormWindow() override {
        if (hwnd_) {
            // Taken out of the set while the handle still names this window; Windows may reuse the
            // value, and Dispatch would take the new window for a dialog. DestroyWindow sends
            // messages to Procedure before it returns, so it must run while the members are alive.
            DialogWindows().erase(hwnd_);
            ::DestroyWindow(hwnd_);
        }
    }

    // Windows whose messages Dispatch offers to IsDialogMessage; a window is listed only if it has
    // an owner.
    static std::set<HWND>& DialogWindows() {
        static std::set<HWND> windows;
        return windows;
    }

    HWND Handle() const { return hwnd_; }

    Point Position() const override {
        RECT r;
        ::GetWindowRect(hwnd_, &r);
        return {r.left, r.top};
    }
    void Move(Point p) override {
        ::SetWindowPos(hwnd_, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // A dialog comes up over its owner each time, wherever that was moved,
    // with the focus on its first control.
    void Show() override {
        // Only a hidden dialog is centred; one that is visible keeps its place.
        if (owner_ && !::IsWindowVisible(hwnd_))
            Move(Centre());
        ::ShowWindow(hwnd_, SW_SHOW);
        ::UpdateWindow(hwnd_);
        // A dialog without a control in the Tab order gets no focus change here.
        if (owner_)
            if (HWND first = ::GetNextDlgTabItem(hwnd_, nullptr, FALSE))
                ::SetFocus(first);
    }
    void Hide() override { ::ShowWindow(hwnd_, SW_HIDE); }
    void SetEnabled(bool enabled) override { ::EnableWindow(hwnd_, enabled ? TRUE : FALSE); }
    void SetRegion(const std::vector<Rect>& region) override {
        // One block holds the header and then the rectangles, so the region is made in a single
        // call: ten rectangles take 32 + 10 * 16 = 192 bytes.
        std::vector<char> data(sizeof(RGNDATAHEADER) + region.size() * sizeof(RECT));
        auto* rgn = reinterpret_cast<RGNDATA*>(data.data());
        rgn->rdh.dwSize = sizeof(RGNDATAHEADER);
        rgn->rdh.iType = RDH_RECTANGLES;
        rgn->rdh.nCount = static_cast<DWORD>(region.size());
        auto* rects = reinterpret_cast<RECT*>(rgn->Buffer);
        // The bounds start at the window's corner and grow to the farthest right and bottom edges.
        RECT bounds{0, 0, 0, 0};
        for (size_t i = 0; i < region.size(); ++i) {
            const Rect& r = region[i];
            rects[i] = {r.left, r.top, r.Right(), r.Bottom()};
            bounds.right = std::max<LONG>(bounds.right, r.Right());
            bounds.bottom = std::max<LONG>(bounds.bottom, r.Bottom());
        }
        rgn->rdh.rcBound = bounds;
        // If the window does not accept the region, it stays with this object and is deleted at
        // the end of the function.
        GdiObject<HRGN> handle(::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), rgn));
        if (handle.Get() && ::SetWindowRgn(hwnd_, handle.Get(), TRUE))
            handle.Release(); // the window owns the region now
    }
    void Invalidate(const Rect& a) override {
        RECT r{a.left, a.top, a.Right(), a.Bottom()};
        ::InvalidateRect(hwnd_, &r, FALSE); // safe from any thread
    }

    static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // This message carries the object's address given to CreateWindowExW. hwnd_ is set here
        // because more messages arrive before that call returns, and Handle uses it. A message
        // that comes earlier finds no object and gets the default treatment.
        if (msg == WM_NCCREATE) {
            auto* self =
                static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
            self->hwnd_ = hwnd;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<FormWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        return self ? self->Handle(msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
    }

private:
    // Client coordinates from the pointer's screen position and where the
    // window has been moved to, so a drag never lags behind itself.
    Point Pointer() const {
        POINT cursor;
        ::GetCursorPos(&cursor);
        // The window is a popup without a frame, so its client area starts at its corner and no
        // further offset is needed.
        const Point at = Position();
        return {cursor.x - at.x, cursor.y - at.y};
    }

    // The capture sends the moves and the release here even when the pointer is outside the
    // window.
    void Press(MouseButton button) {
        ::SetCapture(hwnd_);
        form_.MouseDown(button, Pointer());
    }
    void Release(MouseButton button) {
        form_.MouseUp(button, Pointer());
        // The capture ends only when the last of the three buttons is up, so a right click during
        // a left drag does not break the drag. The bit 0x8000 is set while a button is down.
        if (!(::GetKeyState(VK_LBUTTON) & 0x8000) && !(::GetKeyState(VK_RBUTTON) & 0x8000) &&
            !(::GetKeyState(VK_MBUTTON) & 0x8000))
            ::ReleaseCapture();
    }

    void Paint() {
        PAINTSTRUCT ps;
        // BeginPaint marks the area as painted; without it and EndPaint, Windows would keep
        // sending WM_PAINT.
        HDC dc = ::BeginPaint(hwnd_, &ps);
        const Rect area{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                        ps.rcPaint.bottom - ps.rcPaint.top};
        {
            // The block ends before EndPaint, so that everything made from dc is gone while dc is
            // still valid. Inside it the selection is undone first, then the bitmap is deleted,
            // then the memory context.
            MemoryDc memory(dc);
            // Made from dc and not from the memory context, which starts with a monochrome bitmap
            // and would give a monochrome one. It has the form's full size, so the form's
            // coordinates hold unchanged, though only the invalid area is copied out.
            GdiObject<HBITMAP> buffer(::CreateCompatibleBitmap(dc, form_.Width(), form_.Height()));
            Selection selected(memory.Get(), buffer.Get());
            Win32Canvas canvas(memory.Get());
            form_.Paint(canvas, area);
            ::BitBlt(dc, area.left, area.top, area.width, area.height, memory.Get(), area.left,
                     area.top, SRCCOPY);
        }
        ::EndPaint(hwnd_, &ps);
    }

    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        // Answering 1 says that the background is done; the class brush would otherwise flash
        // before Paint copies its picture.
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEMOVE:
            // Windows sends one WM_MOUSELEAVE per request, so tracking is asked for again on the
            // first move after each leave.
            if (!tracking_) {
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
                tracking_ = ::TrackMouseEvent(&track) != 0;
            }
            form_.MouseMove(Pointer());
            return 0;
        case WM_MOUSELEAVE:
            tracking_ = false;
            // While a button is held the window has the capture and the drag goes on, so the form
            // is not told of a leave.
            if (::GetCapture() != hwnd_)
                form_.MouseLeftWindow();
            return 0;
        case WM_LBUTTONDOWN:
            Press(MouseButton::Left);
            return 0;
        case WM_RBUTTONDOWN:
            Press(MouseButton::Right);
            return 0;
        case WM_MBUTTONDOWN:
            Press(MouseButton::Middle);
            return 0;
        case WM_LBUTTONUP:
            Release(MouseButton::Left);
            return 0;
        case WM_RBUTTONUP:
            Release(MouseButton::Right);
            return 0;
        case WM_MBUTTONUP:
            Release(MouseButton::Middle);
            return 0;
        case WM_KEYDOWN:
            // Esc comes this way in a window without an owner; in a dialog IsDialogMessage turns
            // the key into the IDCANCEL command below.
            if (wp == VK_ESCAPE && form_.Enabled()) {
                form_.EscapePressed();
                return 0;
            }
            break;
        case WM_COMMAND:
            // Esc in a dialog, as IsDialogMessage reports it.
            if (LOWORD(wp) == IDCANCEL && lp == 0) {
                if (form_.Enabled())
                    form_.EscapePressed();
                return 0;
            }
            if (HIWORD(wp) == BN_CLICKED && lp) {
                // CreateButton stored the PushButton's address with the control. A check box
                // reports its clicks here too, but it has no address stored, so nothing happens.
                auto* button = reinterpret_cast<PushButton*>(
                    ::GetWindowLongPtrW(reinterpret_cast<HWND>(lp), GWLP_USERDATA));
                if (button && button->OnClick)
                    button->OnClick();
                return 0;
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLOREDIT: {
            // lp is the control that is about to be drawn and wp its device context. A control
            // that Child did not record gets the system's colours.
            auto it = Colours().find(reinterpret_cast<HWND>(lp));
            if (it == Colours().end())
                break;
            HDC dc = reinterpret_cast<HDC>(wp);
            ::SetTextColor(dc, it->second.text);
            // The brush fills the control, while the text has a background colour of its own;
            // reading it from the brush makes the two match.
            LOGBRUSH brush;
            ::GetObject(it->second.background, sizeof brush, &brush);
            ::SetBkColor(dc, brush.lbColor);
            return reinterpret_cast<LRESULT>(it->second.background);
        }
        case WM_CLOSE: // Alt+F4 and the close command: the form decides
            if (form_.Enabled())
                form_.CloseRequested();
            return 0;
        default:
            break;
        }
        return ::DefWindowProcW(hwnd_, msg, wp, lp);
    }

    // An owner from x 200 to 1000 puts a form 300 wide at 200 + (800 - 300) / 2 = 450. Without an
    // owner the form goes to the middle of the primary screen.
    Point Centre() const {
        if (!owner_)
            return {(::GetSystemMetrics(SM_CXSCREEN) - form_.Width()) / 2,
                    (::GetSystemMetrics(SM_CYSCREEN) - form_.Height()) / 2};
        RECT r;
        ::GetWindowRect(owner_->hwnd_, &r);
        return {r.left + (r.right - r.left - form_.Width()) / 2,
                r.top + (r.bottom - r.top - form_.Height()) / 2};
    }

    Form& form_;
    FormWindow* owner_; // the window a dialog is centred over and owned by
    HWND hwnd_ = nullptr;
    bool tracking_ = false;
};

// A timer without a window: the message loop calls Fire on the UI thread with nothing but an id,
// so Timers leads from the id back to the object.
class Win32Timer : public Timer {
public:
    // The map holds a raw pointer to this object, which must be out of it before the object goes.
    ~Win32Timer() override { Stop(); }
    void Start(int intervalMs, std::function<void()> onTimer) override {
        // Each SetTimer without a window makes a new timer, so the old one would go on firing
        // beside it.
        Stop();
        onTimer_ = std::move(onTimer);
        id_ = ::SetTimer(nullptr, 0, static_cast<UINT>(intervalMs), &Win32Timer::Fire);
        Timers()[id_] = this;
    }
    void Stop() override {
        if (id_) {
            ::KillTimer(nullptr, id_);
            // KillTimer does not remove a WM_TIMER that is already queued; with the entry gone,
            // Fire finds nothing for that id and does nothing.
            Timers().erase(id_);
            id_ = 0;
        }
    }

private:
    static std::map<UINT_PTR, Win32Timer*>& Timers() {
        static std::map<UINT_PTR, Win32Timer*> timers;
        return timers;
    }
    static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD) {
        // The object is found before onTimer_ is called, and Fire uses neither the iterator nor
        // the map afterwards, so the callback may stop or start timers.
        auto it = Timers().find(id);
        if (it != Timers().end() && it->second->onTimer_)
            it->second->onTimer_();
    }
    UINT_PTR id_ = 0;
    std::function<void()> onTimer_;
};

// Lists and boxes are in the Tab order, in the order they are made.
HWND Child(WindowHost& window, const wchar_t* windowClass, DWORD style, const Rect& b,
           const std::string& caption, const WidgetStyle& colours, int extraHeight = 0) {
    // The reference cast throws std::bad_cast if the host is not a FormWindow of this toolkit.
    auto& form = dynamic_cast<FormWindow&>(window);
    // The control gets no id of its own, so FormWindow::Handle tells controls apart by their
    // handles.
    HWND child =
        ::CreateWindowExW(0, windowClass, Wide(caption).c_str(), WS_CHILD | WS_VISIBLE | style,
                          b.left, b.top, b.width, b.height + extraHeight, form.Handle(), nullptr,
                          ::GetModuleHandleW(nullptr), nullptr);
    // The manifest asks for the current common controls, whose themes draw
    // a check box's caption and a button in the theme's colours whatever
    // WM_CTLCOLOR* answers: the skin's controls keep the classic drawing.
    ::SetWindowTheme(child, L"", L"");
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(colours.font)), TRUE);
    // Possible only now that the handle is known; a colour request during creation finds no entry
    // and gets the default.
    Colours()[child] = {ToColorRef(colours.text), BrushFor(colours.background)};
    return child;
}

// Holds only the handle: the control is destroyed with its parent window, and the wrapper must not
// be used after that. Win32CheckBox works the same way.
class Win32ComboBox : public ComboBox {
public:
    explicit Win32ComboBox(HWND box) : box_(box) {}
    // CB_GETCURSEL answers CB_ERR, which is -1, when nothing is selected.
    int ItemIndex() const override {
        return static_cast<int>(::SendMessageW(box_, CB_GETCURSEL, 0, 0));
    }
    // An index outside the list is sent as -1, which clears the selection.
    void SetItemIndex(int index) override {
        ::SendMessageW(box_, CB_SETCURSEL, index >= 0 && index < Count() ? index : -1, 0);
    }
    int Count() const override { return static_cast<int>(::SendMessageW(box_, CB_GETCOUNT, 0, 0)); }

private:
    HWND box_;
};

class Win32CheckBox : public CheckBox {
public:
    explicit Win32CheckBox(HWND box) : box_(box) {}
    bool Checked() const override { return ::SendMessageW(box_, BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void SetChecked(bool checked) override {
        ::SendMessageW(box_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }

private:
    HWND box_;
};

} // namespace

// A window that only receives messages: the worker's wake-up arrives here,
// through whatever loop the UI thread is in (a message box's included).
class DispatchWindow {
public:
    DispatchWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &DispatchWindow::Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kDispatchClass;
        ::RegisterClassW(&windowClass);
        hwnd_ = ::CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    }
    ~DispatchWindow() {
        if (hwnd_)
            ::DestroyWindow(hwnd_);
    }
    DispatchWindow(const DispatchWindow&) = delete;
    DispatchWindow& operator=(const DispatchWindow&) = delete;

    // A step of its own, because the dispatcher is made after the window. Until it is called the
    // user data is null, and a wake-up does nothing.
    void Attach(UiDispatcher* dispatcher) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dispatcher));
    }
    // PostMessage returns without waiting and may be called from another thread; the work itself
    // runs in Procedure on the thread that made the window.
    void Wake() const { ::PostMessageW(hwnd_, kRunPending, 0, 0); }

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == kRunPending) {
            if (auto* dispatcher =
                    reinterpret_cast<UiDispatcher*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
                dispatcher->RunPending();
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    HWND hwnd_ = nullptr;
};

Win32Toolkit::Win32Toolkit()
    : dispatchWindow_(std::make_unique<DispatchWindow>()),
      dispatcher_(
          std::make_unique<UiDispatcher>([window = dispatchWindow_.get()] { window->Wake(); })) {
    // The two need each other's address: the window is made first, the dispatcher's wake-up
    // function keeps a pointer to it, and this call gives the window its dispatcher.
    dispatchWindow_->Attach(dispatcher_.get());
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // the desktop shortcut needs COM
    // The common controls of the manifest's version, before the first list
    // or box is made.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The form windows share one class and one procedure, which tells them apart by their user
    // data. It must be registered before the first CreateWindow.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &FormWindow::Procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kFormClass;
    ::RegisterClassW(&windowClass);
}

// Balances CoInitializeEx in the constructor, so COM objects made on this thread have to be
// released before the toolkit goes.
Win32Toolkit::~Win32Toolkit() {
    ::CoUninitialize();
}

// The window takes the title as it stands now; a later title does not rename it.
std::unique_ptr<WindowHost> Win32Toolkit::CreateWindow(Form& form, Placement placement,
                                                       WindowHost* owner) {
    return std::make_unique<FormWindow>(form, title_, placement, owner);
}

// The pictures are RCDATA resources named after their files: "skin.bmp"
// is SKIN_BMP.
ImagePtr Win32Toolkit::LoadArtwork(const std::string& name) {
    std::wstring id;
    // toupper is defined only for values of an unsigned char, hence the cast before the call.
    for (char c : name)
        id += static_cast<wchar_t>(c == '.' ? '_' : std::toupper(static_cast<unsigned char>(c)));
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, id.c_str(), MAKEINTRESOURCEW(10)); // RT_RCDATA
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    // The pointer leads into the loaded program itself, so there is nothing to free and it stays
    // valid while the stream reads from it.
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes)
        return nullptr;
    const DWORD size = ::SizeofResource(module, found);
    // The objects form a chain: the factory makes a stream over the resource's bytes, a decoder
    // reads the stream, and its first frame is converted to 32-bit BGRA. The || stops at the first
    // failure, so no step uses an object that was not made. The decoder is chosen from the bytes,
    // so bitmaps and PNGs take the same path.
    ComRef<IWICImagingFactory> factory;
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICBitmapSource> converted;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.Out()))) ||
        FAILED(factory->CreateStream(stream.Out())) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), size)) ||
        FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.Out())) ||
        FAILED(decoder->GetFrame(0, frame.Out())) ||
        FAILED(
            ::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), converted.Out())))
        return nullptr;
    UINT width = 0, height = 0;
    converted->GetSize(&width, &height);
    auto image = std::make_shared<Image>();
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    // Widened before the multiplication, so that the product is computed as size_t.
    image->pixels.resize(static_cast<size_t>(width) * height);
    // BGRA bytes in memory are 0xAARRGGBB words on this little-endian machine.
    if (FAILED(converted->CopyPixels(nullptr, width * 4,
                                     static_cast<UINT>(image->pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(image->pixels.data()))))
        return nullptr;
    // One pixel that is not fully opaque is enough. A picture whose alpha is 255 throughout counts
    // as opaque, and Blit copies it without blending.
    for (uint32_t p : image->pixels)
        if ((p >> 24) != 0xff) {
            image->hasAlpha = true;
            break;
        }
    return image;
}

std::unique_ptr<Timer> Win32Toolkit::CreateTimer() {
    return std::make_unique<Win32Timer>();
}

std::unique_ptr<ComboBox> Win32Toolkit::CreateComboBox(WindowHost& window, const Rect& b,
                                                       const std::vector<std::string>& items,
                                                       const WidgetStyle& style) {
    // The height of a combo box includes its dropped-down list, so 120 pixels are added for it.
    // There is no CBS_SORT: the items keep their order, and indexes match the caller's list.
    HWND box =
        Child(window, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, b, "", style, 120);
    // The converted string lives until SendMessageW returns, which is enough because the list
    // keeps its own copy.
    for (const std::string& item : items)
        ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
    ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    return std::make_unique<Win32ComboBox>(box);
}

std::unique_ptr<CheckBox> Win32Toolkit::CreateCheckBox(WindowHost& window, const Rect& b,
                                                       const std::string& caption,
                                                       const WidgetStyle& style) {
    // BS_AUTOCHECKBOX changes its own mark on a click, so Checked has only to ask for the state.
    return std::make_unique<Win32CheckBox>(
        Child(window, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, b, caption, style));
}

std::unique_ptr<PushButton> Win32Toolkit::CreateButton(WindowHost& window, const Rect& b,
                                                       const std::string& caption,
                                                       const WidgetStyle& style) {
    // The control keeps a plain pointer to this object, so the caller must hold it for as long as
    // the window can deliver clicks.
    auto button = std::make_unique<PushButton>();
    // Flat buttons, like speed buttons, take no focus: not in the Tab order.
    HWND handle = Child(window, L"BUTTON", BS_PUSHBUTTON | BS_FLAT, b, caption, style);
    ::SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(button.get()));
    return button;
}

// The box runs a message loop of its own, so timers and the dispatcher's work go on while the
// caller waits. The active window becomes its owner and is disabled meanwhile; if there is none,
// the box has no owner.
void Win32Toolkit::ShowMessage(const std::string& text) {
    ::MessageBoxW(::GetActiveWindow(), Wide(text).c_str(), Wide(title_).c_str(), MB_OK);
}

void Win32Toolkit::ShowError(const std::string& text) {
    ::MessageBoxW(::GetActiveWindow(), Wide(text).c_str(), Wide(title_).c_str(),
                  MB_OK | MB_ICONERROR);
}

UiDispatcher& Win32Toolkit::Dispatcher() {
    return *dispatcher_;
}

// The quit message wakes a waiting GetMessageW, and the flag ends Run even if another loop has
// taken that message. PostQuitMessage addresses the calling thread, so this belongs on the UI
// thread.
void Win32Toolkit::Terminate() {
    terminated_ = true;
    ::PostQuitMessage(0);
}

namespace {

// A dialog's keys (Tab, Esc, arrows) go through IsDialogMessage, which
// handles the message itself when it is one of them.
void Dispatch(MSG& msg) {
    // A key message names the focused control, so the dialog is found by going up to the top
    // window. A message without a window, such as that of a Win32Timer, goes straight to the
    // normal dispatch.
    const HWND top = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top && FormWindow::DialogWindows().count(top) && ::IsDialogMessageW(top, &msg))
        return;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

} // namespace

void Win32Toolkit::Run() {
    MSG msg;
    while (!terminated_) {
        // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
        if (::GetMessageW(&msg, nullptr, 0, 0) <= 0)
            break;
        Dispatch(msg);
    }
}

// Handles what is already queued and returns without waiting. WM_QUIT is taken out and dropped,
// but after Terminate the flag still keeps Run from going on.
void Win32Toolkit::PumpPending() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message != WM_QUIT)
            Dispatch(msg);
}

} // namespace qm::ui
