// A borderless window's surface with windowless controls on it. The form
// turns raw pointer input into what the controls rely on:
// - enter and leave go to the topmost visible control under the pointer,
//   enabled or not; never to a hidden one, and a control hidden while the
//   pointer is over it gets its leave;
// - button messages go to the topmost visible and enabled control under the
//   pointer; over a disabled control they go to what lies beneath; where no
//   such control is, they reach the form's own surface (FormMouseDown/Up);
// - after a left press on a control that control holds the capture: it gets
//   the release wherever it happens, and while it holds it only it gets
//   enter and leave;
// - after any press on the form's own surface the form holds the capture:
//   every move goes to FormMouseMove until the release;
// - buttons beyond the three classic ones, and all input while the form is
//   disabled (another window is modal over it), are dropped.
#pragma once

#include "ui/core/Control.h"

#include <functional>
#include <vector>

namespace qm::ui {

// What a backend does for a form: its real window.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual Point Position() const = 0;
    virtual void Move(Point topLeft) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // The window's shape: the union of these rectangles, in client coordinates.
    virtual void SetRegion(const std::vector<Rect>& region) = 0;
    // Asks for a repaint of `area` soon; may be called under the UI lock from
    // another thread.
    virtual void Invalidate(const Rect& area) = 0;
};

class Form {
public:
    Form(int width, int height);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    void AttachHost(WindowHost* host);
    WindowHost* Host() const { return host_; }

    // The skin painted behind the controls; none: the button-face colour.
    void SetBackground(ImagePtr skin);
    void Paint(Canvas& canvas, const Rect& area);

    // Takes input or not: a disabled form's window drops it all, as the
    // system does for a window behind a modal one.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    // What the window system asks of the form: the window's close (the
    // close command, Alt+F4) and the Esc key. Neither does anything unless
    // the form says so.
    virtual void CloseRequested() {}
    virtual void EscapePressed() {}

    // Raw input from the backend, in client coordinates.
    void MouseMove(Point p);
    void MouseDown(MouseButton button, Point p);
    void MouseUp(MouseButton button, Point p);
    void MouseLeftWindow();

    // Damage since the last call: what has to be repainted.
    Rect TakeDamage();

    // Called by controls.
    void Register(Control& control);
    void Unregister(Control& control);
    void Invalidate(const Rect& area);
    void ControlStateChanged(Control& control);

protected:
    // The form's own surface.
    virtual void FormMouseDown(MouseButton /*button*/, Point /*p*/) {}
    virtual void FormMouseMove(Point /*p*/) {}
    virtual void FormMouseUp(MouseButton /*button*/, Point /*p*/) {}

private:
    Control* HitTest(Point p, bool enabledOnly) const;
    void RefreshHover();

    int width_, height_;
    WindowHost* host_ = nullptr;
    ImagePtr background_;
    std::vector<Control*> controls_; // creation order: later ones lie on top
    Control* hovered_ = nullptr;
    Control* capture_ = nullptr;
    bool formCapture_ = false;
    bool pointerInside_ = false;
    bool enabled_ = true;
    Point pointer_;
    Rect damage_;
};

// Drags a form by its own surface: any button down starts, moves move the
// window so that the grabbed point stays under the pointer, a release ends.
class DragState {
public:
    void Down(Point p) {
        Dragging = true;
        DragStartX = p.x;
        DragStartY = p.y;
    }
    void Move(WindowHost& host, Point p) const {
        if (!Dragging)
            return;
        const Point at = host.Position();
        host.Move({at.x + p.x - DragStartX, at.y + p.y - DragStartY});
    }
    void Up() { Dragging = false; }

    bool Dragging = false;
    int DragStartX = 0;
    int DragStartY = 0;
};

// A form that is dragged by its own surface, as the launcher's windows are.
class DraggedForm : public Form {
public:
    using Form::Form;

protected:
    void FormMouseDown(MouseButton /*button*/, Point p) override { drag_.Down(p); }
    void FormMouseMove(Point p) override {
        if (Host())
            drag_.Move(*Host(), p);
    }
    void FormMouseUp(MouseButton /*button*/, Point /*p*/) override { drag_.Up(); }

private:
    DragState drag_;
};

} // namespace qm::ui
