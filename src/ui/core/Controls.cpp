/*
 * Paints the pictures, captions and gauges of a form. The setters store a new value and invalidate
 * the control only when what they compare has changed; Paint then draws from the stored state. A
 * picture's transparent copy is made when a painting first needs it and kept until the picture is
 * replaced.
 */
#include "ui/core/Controls.h"

#include "ui/core/Form.h"

namespace qm::ui {

namespace {

// The bottom-left pixel's colour becomes fully transparent wherever it occurs, and the rest
// opaque. It works on a copy, as the picture may be shared. The image must have at least one
// pixel.
ImagePtr CutBottomLeftColour(const Image& image) {
    auto keyed = std::make_shared<Image>(image);
    const uint32_t key = image.At(0, image.height - 1) & 0xffffff;
    for (uint32_t& p : keyed->pixels)
        p = (p & 0xffffff) == key ? 0 : (p | 0xff000000u);
    keyed->hasAlpha = true;
    return keyed;
}

} // namespace

void Picture::SetPicture(ImagePtr picture) {
    // Compares pointers, not pixels: a picture altered in place is not noticed.
    if (picture_ == picture)
        return;
    picture_ = std::move(picture);
    keyed_.reset();
    Invalidate();
}

void Picture::Paint(Canvas& canvas) {
    if (!picture_ || picture_->width == 0)
        return;
    const Image* image = picture_.get();
    if (Transparent && !picture_->hasAlpha) {
        if (!keyed_)
            keyed_ = CutBottomLeftColour(*picture_);
        image = keyed_.get();
    }
    if (Stretch) {
        canvas.DrawImageScaled(*image, Bounds());
        return;
    }
    // An unstretched picture may be larger than the control.
    canvas.PushClip(Bounds());
    canvas.DrawImage(*image, Bounds().left, Bounds().top);
    canvas.PopClip();
}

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
    canvas.PushClip(Bounds());
    canvas.DrawText(caption_, Bounds(), color_, font_, align_);
    canvas.PopClip();
}

TGauge::TGauge(Form& owner, Rect bounds, Color backColor, Color barColor)
    : Control(owner, bounds), backColor_(backColor), barColor_(barColor) {}

void TGauge::SetMaxValue(int32_t value) {
    const int before = PercentDone();
    state_.SetMaximum(value);
    ChangedFrom(before);
}

void TGauge::SetProgress(int32_t value) {
    const int before = PercentDone();
    state_.SetPosition(value);
    ChangedFrom(before);
}

void TGauge::ChangedFrom(int percent) {
    if (PercentDone() != percent)
        Invalidate();
}

void TGauge::Paint(Canvas& canvas) {
    const Rect& b = Bounds();
    // Rounds down: a width of 150 at 33 percent fills 49.
    const int filled = b.width * PercentDone() / 100;
    canvas.FillRect(b, backColor_);
    if (filled > 0)
        canvas.FillRect({b.left, b.top, filled, b.height}, barColor_);
}

} // namespace qm::ui
