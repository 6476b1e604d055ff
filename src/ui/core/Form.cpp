/*
 * Turns raw pointer input into control messages and paints the controls over the background. Each
 * input call stores the pointer position, delivers its own message and then runs RefreshHover,
 * which compares the control now under the pointer with hovered_ and sends the leave and enter.
 * capture_ and formCapture_ decide who owns a press until its release. Controls are held as plain
 * pointers, so they must unregister before they go.
 */
#include "ui/core/Form.h"

#include <algorithm>

namespace qm::ui {

namespace {
const Color kButtonFace{240, 240, 240};
} // namespace

Form::Form(int width, int height) : width_(width), height_(height) {}

Form::~Form() = default;

void Form::AttachHost(WindowHost* host) {
    host_ = host;
}

void Form::SetBackground(ImagePtr skin) {
    background_ = std::move(skin);
    Invalidate({0, 0, width_, height_});
}

void Form::Paint(Canvas& canvas, const Rect& area) {
    canvas.PushClip(area);
    if (background_)
        canvas.DrawImage(*background_, 0, 0);
    else
        canvas.FillRect({0, 0, width_, height_}, kButtonFace);
    // Creation order, so later controls paint over earlier ones; those wholly outside the area are
    // skipped.
    for (Control* control : controls_)
        if (control->Visible() && !Intersect(control->Bounds(), area).Empty())
            control->Paint(canvas);
    canvas.PopClip();
}

void Form::Register(Control& control) {
    controls_.push_back(&control);
}

void Form::Unregister(Control& control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
    // Later input would otherwise reach the removed control through these pointers.
    if (hovered_ == &control)
        hovered_ = nullptr;
    if (capture_ == &control)
        capture_ = nullptr;
}

void Form::Invalidate(const Rect& area) {
    // One bounding rectangle gathers all damage until TakeDamage, so it may also cover untouched
    // pixels between two areas.
    damage_ = Union(damage_, area);
    if (host_)
        host_->Invalidate(area);
}

Rect Form::TakeDamage() {
    Rect damage = damage_;
    damage_ = {};
    return damage;
}

// A control hidden under the pointer gets its leave at once; one shown there
// gets its enter only when the pointer next moves, so it comes back showing
// what it shows at rest.
void Form::ControlStateChanged(Control& control) {
    Invalidate(control.Bounds());
    if (&control == hovered_ && !control.Visible())
        RefreshHover();
}

Control* Form::HitTest(Point p, bool enabledOnly) const {
    // The reverse of the paint order: the first hit is the one seen on top.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        Control* c = *it;
        if (c->Visible() && (!enabledOnly || c->Enabled()) && c->Bounds().Contains(p))
            return c;
    }
    return nullptr;
}

void Form::RefreshHover() {
    Control* target = pointerInside_ ? HitTest(pointer_, false) : nullptr;
    // During a capture the pointer is over the captured control or over nothing, so dragging
    // across other buttons does not light them.
    if (capture_ && target != capture_)
        target = nullptr;
    if (target == hovered_)
        return;
    if (Control* left = hovered_) {
        // Cleared before the call, so a leave handler that hides this control does not set off a
        // second leave.
        hovered_ = nullptr;
        TWMMouse msg = TWMMouse::At(message::kMouseLeave, pointer_);
        left->MouseLeave(msg);
    }
    hovered_ = target;
    if (target) {
        TWMMouse msg = TWMMouse::At(message::kMouseEnter, pointer_);
        target->MouseEnter(msg);
    }
}

void Form::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) { // nothing stays lit under a modal window
        pointerInside_ = false;
        RefreshHover();
    }
    if (host_)
        host_->SetEnabled(enabled);
}

void Form::MouseMove(Point p) {
    if (!enabled_)
        return;
    pointerInside_ = true;
    pointer_ = p;
    // A disabled control is no hit here, so moves over it count as moves on the surface unless an
    // enabled one lies beneath.
    if (formCapture_ || (!capture_ && !HitTest(p, true)))
        FormMouseMove(p);
    RefreshHover();
}

void Form::MouseDown(MouseButton button, Point p) {
    if (!enabled_ || button == MouseButton::Other)
        return;
    pointerInside_ = true;
    pointer_ = p;
    // While a capture is held no control gets a new press: under capture_ it is ignored, under
    // formCapture_ it goes to the surface again.
    Control* target = capture_ || formCapture_ ? nullptr : HitTest(p, true);
    if (target) {
        if (button == MouseButton::Left) {
            capture_ = target;
            TWMMouse msg = TWMMouse::At(message::kLeftButtonDown, p);
            target->LeftButtonDown(msg);
        }
    } else if (!capture_) {
        formCapture_ = true;
        FormMouseDown(button, p);
    }
    RefreshHover();
}

void Form::MouseUp(MouseButton button, Point p) {
    if (!enabled_ || button == MouseButton::Other)
        return;
    pointer_ = p;
    if (capture_) {
        if (button != MouseButton::Left)
            return;
        Control* c = capture_;
        // Released before the call, so input that arrives while the handler runs finds no capture.
        // The control gets the release even when the pointer has left it.
        capture_ = nullptr;
        TWMMouse msg = TWMMouse::At(message::kLeftButtonUp, p);
        c->LeftButtonUp(msg);
    } else if (formCapture_) {
        // The first release of either button ends the form's capture, even with another button
        // still down.
        formCapture_ = false;
        FormMouseUp(button, p);
    } else if (Control* target = HitTest(p, true)) {
        if (button == MouseButton::Left) {
            TWMMouse msg = TWMMouse::At(message::kLeftButtonUp, p);
            target->LeftButtonUp(msg);
        }
    } else {
        FormMouseUp(button, p);
    }
    RefreshHover();
}

void Form::MouseLeftWindow() {
    pointerInside_ = false;
    RefreshHover();
}

} // namespace qm::ui
