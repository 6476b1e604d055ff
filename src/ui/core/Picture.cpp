/*
 * Draws a shared picture, which is never altered: see-through colour is cut in a private copy,
 * made at the first paint that needs it and kept until the picture changes.
 */
#include "ui/core/Picture.h"

#include "ui/core/Form.h"

namespace qm::ui {

namespace {

ImagePtr CutBottomLeftColour(const Image& image) {
    auto keyed = std::make_shared<Image>(image);
    const uint32_t key = image.At(0, image.height - 1) & 0xffffff;
    // Key pixels become fully transparent; the rest get full alpha, since the source's alpha bytes
    // carry no meaning.
    for (uint32_t& p : keyed->pixels)
        p = (p & 0xffffff) == key ? 0 : (p | 0xff000000u);
    keyed->hasAlpha = true;
    return keyed;
}

} // namespace

void Picture::SetPicture(ImagePtr picture) {
    if (picture_ == picture)
        return;
    picture_ = std::move(picture);
    // The cut copy belongs to the old picture.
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
    canvas.PushClip(Bounds());
    canvas.DrawImage(*image, Bounds().left, Bounds().top);
    canvas.PopClip();
}

} // namespace qm::ui
