/*
 * Runs the launcher's windows, native controls, timers and message boxes on FLTK over X11. A
 * window passes pointer, Esc and close events to its Form; when FLTK redraws it, the form paints
 * through a canvas whose pictures come from that window's cache. Native controls are children of
 * the FLTK window, which deletes them, and the objects returned to callers are thin wrappers.
 * Timers and the dispatcher's routines run inside Fl::wait, in the main loop as well as in a
 * message box's loop. The toolkit has to be constructed first, since its constructor fills the two
 * font slots used for text.
 */
#include "ui/fltk/FltkToolkit.h"

#include "ui/core/BitmapFile.h"
#include "ui/fltk/EmbeddedArtwork.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/extensions/shape.h>

#include <map>
#include <vector>

namespace qm::ui {

namespace {

Fl_Color ToFl(Color c) {
    return fl_rgb_color(c.r, c.g, c.b);
}

// The layout is made for "MS Sans Serif"; a condensed sans comes closest to
// its widths (fontconfig falls back to the plain one where it is missing).
constexpr Fl_Font kText = FL_FREE_FONT;
// Both slots are filled by the FltkToolkit constructor; text measured or drawn before that would
// not get these faces.
constexpr Fl_Font kTextBold = FL_FREE_FONT + 1;

Fl_Font ToFl(const Font& font) {
    return font.bold ? kTextBold : kText;
}

// A font "11 pixels high" counts its whole cell, leading included; FLTK sizes
// the em, which is about a tenth smaller.
int FontSize(const Font& font) {
    // Adding 5 before the division rounds to the nearest pixel: 11 gives 104 / 10 = 10, and 13
    // gives 122 / 10 = 12.
    return (font.height * 9 + 5) / 10;
}

// The form's pictures as FLTK images, made once per picture (and per size
// for scaled ones).
class ImageCache {
public:
    // Returns the picture at the asked size; the cache keeps ownership. The key is the Image's
    // address, not its content, so an Image must stay alive and unchanged for as long as the cache
    // may be asked for it.
    Fl_RGB_Image* Get(const Image& image, int width, int height) {
        auto key = std::make_tuple(&image, width, height);
        auto it = cache_.find(key);
        if (it != cache_.end())
            return it->second.get();
        Entry& base = Base(image);
        Fl_RGB_Image* made = base.image.get();
        std::unique_ptr<Fl_RGB_Image> scaled;
        // Every size is scaled from the full-size base, never from an earlier scaled copy, so
        // quality does not fall from one size to the next.
        if (width != image.width || height != image.height) {
            scaled.reset(static_cast<Fl_RGB_Image*>(made->copy(width, height)));
            made = scaled.get();
        }
        // At natural size the slot gets a copy of its own: the base belongs to bases_, and two
        // unique_ptrs must not own one image.
        auto& slot = cache_[key];
        if (scaled)
            slot = std::move(scaled);
        else
            slot.reset(static_cast<Fl_RGB_Image*>(made->copy()));
        return slot.get();
    }

private:
    // An Fl_RGB_Image made from a pointer does not copy the bytes, so they are kept beside it.
    // Members are destroyed in reverse order, so the image goes before the bytes it points at.
    struct Entry {
        std::vector<unsigned char> bytes;
        std::unique_ptr<Fl_RGB_Image> image;
    };
    // Unpacks 0xAARRGGBB words into the byte order FLTK reads, R, G, B and then A if the picture
    // has alpha: 0x80112233 becomes 11 22 33 80. Without alpha the top byte is dropped.
    Entry& Base(const Image& image) {
        Entry& e = bases_[&image];
        if (!e.image) {
            const int depth = image.hasAlpha ? 4 : 3;
            e.bytes.reserve(image.pixels.size() * static_cast<size_t>(depth));
            for (uint32_t p : image.pixels) {
                e.bytes.push_back(static_cast<unsigned char>(p >> 16));
                e.bytes.push_back(static_cast<unsigned char>(p >> 8));
                e.bytes.push_back(static_cast<unsigned char>(p));
                if (depth == 4)
                    e.bytes.push_back(static_cast<unsigned char>(p >> 24));
            }
            // The data pointer is taken after the last push_back; a vector that grew later could
            // move its bytes and leave the image pointing at freed memory.
            e.image =
                std::make_unique<Fl_RGB_Image>(e.bytes.data(), image.width, image.height, depth);
        }
        return e;
    }
    std::map<const Image*, Entry> bases_;
    std::map<std::tuple<const Image*, int, int>, std::unique_ptr<Fl_RGB_Image>> cache_;
};

// Draws with FLTK's current graphics state, so it is usable only while a window is being drawn;
// FormWindow::draw makes one for each pass. The cache is held by reference and must outlive the
// canvas.
class FltkCanvas : public Canvas {
public:
    explicit FltkCanvas(ImageCache& cache) : cache_(cache) {}
    void DrawImage(const Image& image, int x, int y) override {
        cache_.Get(image, image.width, image.height)->draw(x, y);
    }
    void DrawImageScaled(const Image& image, const Rect& target) override {
        cache_.Get(image, target.width, target.height)->draw(target.left, target.top);
    }
    void FillRect(const Rect& r, Color color) override {
        fl_rectf(r.left, r.top, r.width, r.height, ToFl(color));
    }
    void DrawText(const std::string& text, const Rect& box, Color color, const Font& font,
                  TextAlign align) override {
        fl_font(ToFl(font), FontSize(font));
        fl_color(ToFl(color));
        // Neither alignment names top or bottom, so FLTK centres the text vertically in the box.
        const Fl_Align where = FL_ALIGN_INSIDE | FL_ALIGN_CLIP |
                               (align == TextAlign::Center ? FL_ALIGN_CENTER : FL_ALIGN_LEFT);
        // No symbols: an "@" in a status text is text.
        fl_draw(text.c_str(), box.left, box.top, box.width, box.height, where, nullptr, 0);
    }
    int TextWidth(const std::string& text, const Font& font) override {
        fl_font(ToFl(font), FontSize(font));
        // Rounds a fraction up so that a box of this width holds the text: 41.2 gives 42, while an
        // exact 41 stays 41.
        return static_cast<int>(fl_width(text.c_str()) + 0.999);
    }
    // FLTK stacks clips and intersects each new one with the one below, so every PushClip needs
    // its PopClip or later drawing stays cut.
    void PushClip(const Rect& r) override { fl_push_clip(r.left, r.top, r.width, r.height); }
    void PopClip() override { fl_pop_clip(); }

private:
    ImageCache& cache_;
};

// Joins an FLTK window to a Form: events and draw calls go in to the form, and its requests come
// back through WindowHost. The form is held by reference and must outlive the window.
class FormWindow : public Fl_Double_Window, public WindowHost {
public:
    // An owner counts only with CenterOverOwner and only if it is a FormWindow of this kind;
    // otherwise owner_ is null, and the window is centred on the screen and not modal.
    FormWindow(Form& form, const std::string& title, Placement placement, WindowHost* owner)
        : Fl_Double_Window(form.Width(), form.Height()), form_(form), title_(title),
          owner_(placement == Placement::CenterOverOwner ? dynamic_cast<FormWindow*>(owner)
                                                         : nullptr) {
        // The base constructor made this window the current group. Closing it here keeps later
        // widgets out until a Create method opens the group again with begin().
        end();
        border(0);
        // Smallest and largest size are equal, so the window cannot be resized.
        size_range(form.Width(), form.Height(), form.Width(), form.Height());
        // label() keeps the pointer and not a copy, so it must point at the member and not at the
        // constructor's argument.
        label(title_.c_str());
        if (owner_)
            set_modal(); // nothing reaches the main window meanwhile
        Centre();
        // FLTK's own callback hides the window on Esc and on the window
        // manager's close, behind the form's back.
        callback(
            [](Fl_Widget* w, void*) {
                auto* self = static_cast<FormWindow*>(w);
                if (!self->form_.Enabled())
                    return;
                // One callback serves both Esc and a close request, and only the current event
                // tells them apart: Esc comes as a keyboard or shortcut event, a close does not.
                if (Fl::event() == FL_SHORTCUT || Fl::event() == FL_KEYBOARD)
                    self->form_.EscapePressed();
                else
                    self->form_.CloseRequested();
            },
            nullptr);
    }

    Point Position() const override { return {x(), y()}; }
    void Move(Point p) override { position(p.x, p.y); }
    // A dialog comes up over its owner each time, wherever that was moved.
    void Show() override {
        // Only a hidden dialog is centred; Show on a visible one leaves it where it is.
        if (owner_ && !shown())
            Centre();
        show();
        ApplyShape(); // a new X window after every show
    }
    void Hide() override { hide(); }
    void SetEnabled(bool enabled) override {
        if (enabled)
            activate();
        else
            deactivate();
    }
    void Centre() {
        if (!owner_) {
            position((Fl::w() - w()) / 2, (Fl::h() - h()) / 2);
            return;
        }
        // An owner at x 100 that is 800 wide puts a 300 wide dialog at 100 + 500 / 2 = 350. A
        // dialog wider than its owner gets a negative half and overhangs on both sides.
        position(owner_->x() + (owner_->w() - w()) / 2, owner_->y() + (owner_->h() - h()) / 2);
    }
    // May be called before the window is shown: the region is kept, ApplyShape returns early, and
    // Show applies it once there is an X window.
    void SetRegion(const std::vector<Rect>& region) override {
        region_ = region;
        hasRegion_ = true;
        ApplyShape();
    }
    // Only records the damaged area; FLTK collects such areas and calls draw() later, from its
    // event loop.
    void Invalidate(const Rect& a) override {
        damage(FL_DAMAGE_USER1, a.left, a.top, a.width, a.height);
    }

    void draw() override {
        int x0, y0, w0, h0;
        // Narrows the window's rectangle to the current clip, so the form is asked to paint just
        // the part that needs it.
        fl_clip_box(0, 0, w(), h(), x0, y0, w0, h0);
        FltkCanvas canvas(images_);
        form_.Paint(canvas, {x0, y0, w0, h0});
        // The widgets come after the form's picture, which would otherwise cover them.
        draw_children();
    }

    int handle(int event) override {
        // Client coordinates from the pointer's screen position and where
        // the window has been moved to, so a drag never lags behind itself.
        const Point p{Fl::event_x_root() - x(), Fl::event_y_root() - y()};
        switch (event) {
        // A widget that takes the press also gets its drags and release straight from FLTK, so the
        // form sees none of that click.
        case FL_PUSH:
            if (NativeWidgetUnderPointer()) // the options dialog's own widgets
                return Fl_Double_Window::handle(event);
            // Returning 1 makes this window the pushed widget: the drags and the release arrive
            // here even when the pointer has left the window.
            form_.MouseDown(Button(), p);
            return 1;
        case FL_RELEASE:
            form_.MouseUp(Button(), p);
            return 1;
        case FL_DRAG:
            form_.MouseMove(p);
            return 1;
        case FL_ENTER:
        case FL_MOVE:
            form_.MouseMove(p);
            // FLTK sees the move as well, so that the child widgets get their own enter and leave
            // events. Answering FL_ENTER with 1 asks for the moves and the leave that follow.
            Fl_Double_Window::handle(event);
            return 1;
        case FL_LEAVE:
            form_.MouseLeftWindow();
            Fl_Double_Window::handle(event);
            return 1;
        default:
            return Fl_Double_Window::handle(event);
        }
    }

private:
    // Hidden widgets do not count: a press where one lies goes to the form.
    bool NativeWidgetUnderPointer() const {
        for (int i = 0; i < children(); ++i)
            if (child(i)->visible() && Fl::event_inside(child(i)))
                return true;
        return false;
    }

    // The event button has a meaning only for a press or a release, the two events that call this.
    static MouseButton Button() {
        switch (Fl::event_button()) {
        case FL_LEFT_MOUSE:
            return MouseButton::Left;
        case FL_RIGHT_MOUSE:
            return MouseButton::Right;
        case FL_MIDDLE_MOUSE:
            return MouseButton::Middle;
        default: // back, forward and the rest
            return MouseButton::Other;
        }
    }

    // Debian's FLTK ignores Fl_Window::shape(): the region goes to XShape as
    // a 1-bit mask of the skin's size.
    void ApplyShape() {
        // Without a region the window stays rectangular, and without an X window there is nothing
        // to shape yet.
        if (!hasRegion_ || !shown())
            return;
        Window xid = fl_xid(this);
        if (!xid)
            return;
        // The mask runs from the window's origin to the farthest right and bottom edges:
        // rectangles of 10 by 5 at (0, 0) and 20 by 3 at (4, 5) need 24 by 8.
        int width = 0, height = 0;
        for (const Rect& r : region_) {
            width = std::max(width, r.Right());
            height = std::max(height, r.Bottom());
        }
        // X refuses a pixmap with a zero side, so an empty region still gets a mask of 1 by 1.
        Pixmap mask = XCreatePixmap(fl_display, xid, std::max(width, 1), std::max(height, 1), 1);
        GC gc = XCreateGC(fl_display, mask, 0, nullptr);
        // A new pixmap has undefined contents, so it is cleared to 0 first; the rectangles are
        // then set to 1, the value of pixels inside the shape.
        XSetForeground(fl_display, gc, 0);
        XFillRectangle(fl_display, mask, gc, 0, 0, std::max(width, 1), std::max(height, 1));
        XSetForeground(fl_display, gc, 1);
        // XRectangle has 16-bit fields, hence the casts: positions must fit -32768 to 32767 and
        // sizes 0 to 65535.
        std::vector<XRectangle> rects;
        rects.reserve(region_.size());
        for (const Rect& r : region_)
            rects.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                             static_cast<unsigned short>(r.width),
                             static_cast<unsigned short>(r.height)});
        XFillRectangles(fl_display, mask, gc, rects.data(), static_cast<int>(rects.size()));
        // ShapeSet replaces the earlier shape instead of adding to it. The server does not need
        // the mask after this request, so it can be freed at once.
        XShapeCombineMask(fl_display, xid, ShapeBounding, 0, 0, mask, ShapeSet);
        XFreeGC(fl_display, gc);
        XFreePixmap(fl_display, mask);
        XFlush(fl_display);
    }

    Form& form_;
    std::string title_;
    FormWindow* owner_; // the window a dialog is centred over
    // One cache per window: a picture shown in two windows is converted once for each.
    ImageCache images_;
    std::vector<Rect> region_;
    // Tells "no region", which leaves a plain rectangle, from an empty region, which leaves
    // nothing of the window visible.
    bool hasRegion_ = false;
};

class FltkTimer : public Timer {
public:
    // FLTK holds a raw pointer to this object, so no timeout may remain once it is gone.
    ~FltkTimer() override { Stop(); }
    void Start(int intervalMs, std::function<void()> onTimer) override {
        // add_timeout adds a further timeout and does not replace one; without this, a restarted
        // timer would fire at both rhythms.
        Stop();
        interval_ = intervalMs / 1000.0;
        onTimer_ = std::move(onTimer);
        Fl::add_timeout(interval_, &FltkTimer::Fire, this);
    }
    void Stop() override { Fl::remove_timeout(&FltkTimer::Fire, this); }

private:
    static void Fire(void* self) {
        auto* timer = static_cast<FltkTimer*>(self);
        // Armed again before the callback runs, so that a Stop inside the callback cancels the new
        // timeout; in the other order the timer would start again after its own Stop.
        Fl::repeat_timeout(timer->interval_, &FltkTimer::Fire, timer);
        if (timer->onTimer_)
            timer->onTimer_();
    }
    double interval_ = 1;
    std::function<void()> onTimer_;
};

// A drop-down list drawn flat in its own colours: FLTK's own draws a
// lightened box behind light text, which can hardly be read on a dark skin.
class FlatChoice : public Fl_Choice {
public:
    using Fl_Choice::Fl_Choice;

protected:
    void draw() override {
        // active_r() is true only when the widget and all its parents are active, so a disabled
        // window dims its lists too.
        const Fl_Color back = active_r() ? color() : fl_inactive(color());
        const Fl_Color ink = active_r() ? textcolor() : fl_inactive(textcolor());
        fl_rectf(x(), y(), w(), h(), back);
        fl_color(Fl::focus() == this ? selection_color() : fl_color_average(ink, back, 0.5f));
        fl_rect(x(), y(), w(), h());
        // The arrow, in a square at the right end.
        const int side = h() - 2, ax = x() + w() - side - 1, cy = y() + h() / 2;
        fl_color(ink);
        fl_polygon(ax + side / 2 - 4, cy - 2, ax + side / 2 + 4, cy - 2, ax + side / 2, cy + 2);
        // mvalue() is null when nothing is selected; then only the frame and the arrow are drawn.
        // The clip keeps a long item off the arrow.
        if (const Fl_Menu_Item* item = mvalue()) {
            fl_font(textfont(), textsize());
            fl_push_clip(x() + 3, y() + 1, w() - side - 6, h() - 2);
            fl_draw(item->label(), x() + 4, y(), w() - side - 8, h(), FL_ALIGN_LEFT, nullptr, 0);
            fl_pop_clip();
        }
    }
};

// Does not own the list: the FLTK window deletes it, so the wrapper must not be used after its
// window has gone. The same holds for FltkCheckBox.
class FltkComboBox : public ComboBox {
public:
    FltkComboBox(Fl_Choice* choice) : choice_(choice) {}
    int ItemIndex() const override { return choice_->value(); }
    // An index outside the list clears the selection, and ItemIndex then returns -1.
    void SetItemIndex(int index) override {
        if (index < 0 || index >= Count())
            choice_->value(-1);
        else
            choice_->value(index);
        choice_->redraw();
    }
    // size() also counts the entry that terminates the menu: three items give 4 - 1 = 3.
    int Count() const override { return choice_->size() - 1; }

private:
    Fl_Choice* choice_;
};

class FltkCheckBox : public CheckBox {
public:
    FltkCheckBox(Fl_Check_Button* box) : box_(box) {}
    bool Checked() const override { return box_->value() != 0; }
    void SetChecked(bool checked) override { box_->value(checked ? 1 : 0); }

private:
    Fl_Check_Button* box_;
};

// Gives its own address to the button's callback, so it must live as long as the button can be
// clicked. OnClick is looked up at each click: it may be set or changed later, and while it is
// empty a click does nothing.
class FltkPushButton : public PushButton {
public:
    explicit FltkPushButton(Fl_Button* button) {
        button->callback(
            [](Fl_Widget*, void* self) {
                auto* b = static_cast<FltkPushButton*>(self);
                if (b->OnClick)
                    b->OnClick();
            },
            this);
    }
};

// Expects a window made by CreateWindow of this toolkit; a host of another class gives null.
Fl_Group* AsGroup(WindowHost& window) {
    return dynamic_cast<FormWindow*>(&window);
}

void Style(Fl_Widget* w, const WidgetStyle& style) {
    w->labelfont(ToFl(style.font));
    w->labelsize(FontSize(style.font));
    w->labelcolor(ToFl(style.text));
    w->color(ToFl(style.background));
}

// A modal box with the text and one OK button, titled with the title.
void MessageBox(const std::string& title, const std::string& text, bool error) {
    fl_font(kText, 11);
    // A width of 0 on entry tells fl_measure not to wrap, so lines break only at newlines in the
    // text. It measures in the current font, which is why fl_font comes first.
    int tw = 0, th = 0;
    fl_measure(text.c_str(), tw, th, 0);
    const int icon = error ? 40 : 0;
    // A box draws a left-aligned label 3 pixels in from each side: the text
    // gets that and a little more, or its last word wraps onto a line alone.
    tw += 8;
    // A text of 240 by 14 makes tw 248: the box is 288 wide, or 328 with the error mark, and 84
    // high. The label gets 248 either way. Short texts stop at 200.
    const int w = std::max(200, tw + 40 + icon), h = th + 70;
    // Widgets made from here to box.end() become its children and are deleted with it when the
    // function returns.
    Fl_Window box(w, h, title.c_str());
    if (error) {
        auto* mark = new Fl_Box(12, 14, 28, 28, "!");
        mark->box(FL_OVAL_BOX);
        mark->color(FL_RED);
        mark->labelcolor(FL_WHITE);
        mark->labelfont(kTextBold);
        mark->labelsize(18);
    }
    auto* message = new Fl_Box(20 + icon, 14, w - 40 - icon, th + 6, nullptr);
    message->copy_label(text.c_str());
    message->labelfont(kText);
    message->labelsize(11);
    message->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
    auto* ok = new Fl_Return_Button((w - 75) / 2, h - 36, 75, 25, "OK");
    ok->labelfont(kText);
    ok->labelsize(11);
    ok->callback([](Fl_Widget* b, void*) { b->window()->hide(); });
    box.end();
    box.set_modal();
    box.position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
    box.show();
    // The caller waits here until the box is hidden, while repaints, timers and the dispatcher's
    // routines go on.
    while (box.shown())
        Fl::wait();
}

} // namespace

// The worker's routines run inside Fl::wait, on the UI thread; Fl::awake is
// the one FLTK call that other threads may make.
FltkToolkit::FltkToolkit()
    : dispatcher_(std::make_unique<UiDispatcher>([this] {
          // The handler reaches dispatcher_ through the toolkit when it runs, because the
          // dispatcher is still under construction while this lambda is made.
          Fl::awake([](void* self) { static_cast<FltkToolkit*>(self)->dispatcher_->RunPending(); },
                    this);
      })) {
    Fl::lock(); // FLTK's thread support starts here, on the UI thread
    Fl::visual(FL_DOUBLE | FL_RGB);
    // The first character of the font name gives FLTK the style: a space is plain, B is bold.
    Fl::set_font(kText, " DejaVu Sans Condensed");
    Fl::set_font(kTextBold, "BDejaVu Sans Condensed");
}

FltkToolkit::~FltkToolkit() = default;

// The window copies the title as it stands now; a later SetTitle does not rename it.
std::unique_ptr<WindowHost> FltkToolkit::CreateWindow(Form& form, Placement placement,
                                                      WindowHost* owner) {
    return std::make_unique<FormWindow>(form, title_, placement, owner);
}

// FLTK 1.3 reads a PNG from memory but a bitmap only from a file: bitmaps
// go through our own decoder.
ImagePtr FltkToolkit::LoadArtwork(const std::string& name) {
    const std::span<const uint8_t> bytes = EmbeddedArtwork(name);
    if (bytes.empty())
        return nullptr;
    // The ending is compared with its case, and a bare ".png" does not count; any other name is
    // read as a bitmap.
    const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
    if (!png)
        return DecodeBitmap(bytes.data(), bytes.size());
    Fl_PNG_Image decoded(name.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    if (decoded.fail() || decoded.w() <= 0 || decoded.h() <= 0)
        return nullptr;
    auto image = std::make_shared<Image>();
    image->width = decoded.w();
    image->height = decoded.h();
    const int depth = decoded.d();
    // FLTK's depths are 1 for grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA.
    image->hasAlpha = depth == 2 || depth == 4;
    const auto* data = reinterpret_cast<const unsigned char*>(decoded.data()[0]);
    // A line size of 0 means that the rows follow each other without padding.
    const int line = decoded.ld() ? decoded.ld() : image->width * depth;
    image->pixels.resize(static_cast<size_t>(image->width) * image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned char* p = data + y * line + x * depth;
            uint32_t r, g, b, a = 255;
            if (depth >= 3) {
                r = p[0];
                g = p[1];
                b = p[2];
                if (depth == 4)
                    a = p[3];
            } else {
                r = g = b = p[0];
                if (depth == 2)
                    a = p[1];
            }
            // Packed as 0xAARRGGBB, the order that ImageCache::Base takes apart again; a picture
            // without alpha keeps 255 here.
            image->pixels[static_cast<size_t>(y) * image->width + x] =
                a << 24 | r << 16 | g << 8 | b;
        }
    }
    return image;
}

std::unique_ptr<Timer> FltkToolkit::CreateTimer() {
    return std::make_unique<FltkTimer>();
}

std::unique_ptr<ComboBox> FltkToolkit::CreateComboBox(WindowHost& window, const Rect& b,
                                                      const std::vector<std::string>& items,
                                                      const WidgetStyle& style) {
    Fl_Group* group = AsGroup(window);
    // A widget made between begin() and end() joins the window, which then owns it; end() keeps
    // unrelated later widgets out.
    group->begin();
    auto* choice = new FlatChoice(b.left, b.top, b.width, b.height);
    group->end();
    for (const std::string& item : items) {
        // Menu paths treat "/" and "&" specially; an item is plain text.
        const int index = choice->add("x");
        choice->replace(index, item.c_str());
    }
    Style(choice, style);
    choice->down_box(FL_FLAT_BOX);
    choice->box(FL_BORDER_BOX);
    choice->textfont(ToFl(style.font));
    choice->textsize(FontSize(style.font));
    choice->textcolor(ToFl(style.text));
    choice->selection_color(ToFl(style.text)); // the item under the pointer, and focus
    choice->value(-1);
    return std::make_unique<FltkComboBox>(choice);
}

std::unique_ptr<CheckBox> FltkToolkit::CreateCheckBox(WindowHost& window, const Rect& b,
                                                      const std::string& caption,
                                                      const WidgetStyle& style) {
    Fl_Group* group = AsGroup(window);
    group->begin();
    auto* box = new Fl_Check_Button(b.left, b.top, b.width, b.height);
    group->end();
    // The caption belongs to the caller, so the widget takes a copy.
    box->copy_label(caption.c_str());
    Style(box, style);
    box->box(FL_FLAT_BOX);
    return std::make_unique<FltkCheckBox>(box);
}

std::unique_ptr<PushButton> FltkToolkit::CreateButton(WindowHost& window, const Rect& b,
                                                      const std::string& caption,
                                                      const WidgetStyle& style) {
    Fl_Group* group = AsGroup(window);
    group->begin();
    auto* button = new Fl_Button(b.left, b.top, b.width, b.height);
    group->end();
    button->copy_label(caption.c_str());
    Style(button, style);
    button->box(FL_FLAT_BOX);
    button->visible_focus(0); // like a speed button: never in the Tab order
    return std::make_unique<FltkPushButton>(button);
}

void FltkToolkit::ShowMessage(const std::string& text) {
    MessageBox(title_, text, false);
}

void FltkToolkit::ShowError(const std::string& text) {
    MessageBox(title_, text, true);
}

UiDispatcher& FltkToolkit::Dispatcher() {
    return *dispatcher_;
}

void FltkToolkit::Terminate() {
    terminated_ = true;
    // Wakes a waiting Fl::wait so that Run tests the flag now and not at the next event.
    Fl::awake();
}

// Also ends when no window is shown any more, so one must be shown before the call or it returns
// at once.
void FltkToolkit::Run() {
    while (!terminated_ && Fl::first_window())
        Fl::wait();
}

} // namespace qm::ui
