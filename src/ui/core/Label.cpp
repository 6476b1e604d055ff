/*
 * Draws one caption inside its bounds and asks for a repaint only when the text really changes.
 */
#include "ui/core/Label.h"

#include "ui/core/Form.h"

namespace qm::ui {

Label::Label(Form& owner, Rect bounds, std::string caption, Color color, TextAlign align, Font font)
    : Control(owner, bounds), caption_(std::move(caption)), color_(color), align_(align),
      font_(std::move(font)) {}

void Label::SetCaption(const std::string& caption) {
    if (caption_ == caption)
        return;
    caption_ = caption;
    Invalidate();
}

void Label::Paint(Canvas& canvas) {
    if (caption_.empty())
        return;
    // A copy, so each paint starts again from the full size. From height 11 it shrinks at most to
    // 8; what is still too wide is clipped.
    Font font = font_;
    if (FitCaption)
        while (font.height > kSmallestFont && canvas.TextWidth(caption_, font) > Bounds().width)
            --font.height;
    canvas.PushClip(Bounds());
    canvas.DrawText(caption_, Bounds(), color_, font, align_);
    canvas.PopClip();
}

} // namespace qm::ui
