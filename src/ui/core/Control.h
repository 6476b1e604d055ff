// The windowless control model: controls with bounds, visibility and
// enabled state, painted on their form's surface and fed mouse messages by
// the form (see Form.h for the delivery rules).
#pragma once

#include "ui/core/Graphics.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qm::ui {

class Form;

// Message numbers of the pointer and button messages a control receives,
// with the values the Windows messages of the same meaning carry (our own
// names, so that they never meet the system header's macros).
namespace message {
inline constexpr uint32_t kMouseMove = 0x0200;
inline constexpr uint32_t kLeftButtonDown = 0x0201;
inline constexpr uint32_t kLeftButtonUp = 0x0202;
inline constexpr uint32_t kMouseEnter = 0xB013;
inline constexpr uint32_t kMouseLeave = 0xB014;
} // namespace message

// Other: any further button (back, forward); the launcher's windows, like
// the platform's classic controls, act on none of them.
enum class MouseButton { Left, Right, Middle, Other };

// The message record handed to mouse notifications: number, both
// parameters (the pointer position packed into LParam for button messages)
// and a result.
struct TWMMouse {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
    int XPos() const { return static_cast<int16_t>(LParam & 0xffff); }
    int YPos() const { return static_cast<int16_t>(LParam >> 16 & 0xffff); }
    static TWMMouse At(uint32_t msg, Point p) {
        TWMMouse m;
        m.Msg = msg;
        m.LParam = static_cast<intptr_t>((static_cast<uint32_t>(p.y) & 0xffff) << 16 |
                                         (static_cast<uint32_t>(p.x) & 0xffff));
        return m;
    }
};

class Control {
public:
    Control(Form& owner, Rect bounds);
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const Rect& Bounds() const { return bounds_; }
    bool Visible() const { return visible_; }
    bool Enabled() const { return enabled_; }
    void SetVisible(bool visible);
    void SetEnabled(bool enabled);

    std::function<void()> OnClick;

    virtual void Paint(Canvas& canvas) = 0;

    // Called by the form. Points are in the form's client coordinates.
    virtual void MouseEnter(TWMMouse& msg);
    virtual void MouseLeave(TWMMouse& msg);
    // The base handling of the left button: a press starts a click, a
    // release inside the control after such a press completes it.
    virtual void LeftButtonDown(TWMMouse& msg);
    virtual void LeftButtonUp(TWMMouse& msg);

protected:
    void Invalidate();
    Form& owner_;

private:
    Rect bounds_;
    bool visible_ = true;
    bool enabled_ = true;
    bool clicked_ = false;
};

} // namespace qm::ui
