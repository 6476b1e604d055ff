/*
 * Keeps a control's state, tells the owning form when it changes, and turns a press and release
 * into a click; the form must outlive the control, which unregisters itself on destruction.
 */
#include "ui/core/Control.h"

#include "ui/core/Form.h"

namespace qm::ui {

Control::Control(Form& owner, Rect bounds) : owner_(owner), bounds_(bounds) {
    owner_.Register(*this);
}

Control::~Control() {
    owner_.Unregister(*this);
}

void Control::SetVisible(bool visible) {
    if (visible_ == visible)
        return;
    visible_ = visible;
    owner_.ControlStateChanged(*this);
}

void Control::SetEnabled(bool enabled) {
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    owner_.ControlStateChanged(*this);
}

void Control::MouseEnter(TWMMouse& /*msg*/) {}
void Control::MouseLeave(TWMMouse& /*msg*/) {}

void Control::LeftButtonDown(TWMMouse& /*msg*/) {
    clicked_ = true;
}

void Control::LeftButtonUp(TWMMouse& msg) {
    if (!clicked_)
        return;
    // Cleared before the handler runs and also for a release outside the bounds, so each press
    // gives one click at most.
    clicked_ = false;
    if (bounds_.Contains({msg.XPos(), msg.YPos()}) && OnClick)
        OnClick();
}

void Control::Invalidate() {
    if (visible_)
        owner_.Invalidate(bounds_);
}

} // namespace qm::ui
