// A picture on a form.
#pragma once

#include "ui/core/Control.h"

namespace qm::ui {

// A picture control: draws its picture from its top-left corner, cut to its
// bounds, or scaled to its bounds with Stretch.
class Picture : public Control {
public:
    using Control::Control;
    const ImagePtr& GetPicture() const { return picture_; }
    void SetPicture(ImagePtr picture);
    bool Stretch = false;
    // For a picture without an alpha channel: its bottom-left pixel's colour
    // is see-through.
    bool Transparent = false;
    void Paint(Canvas& canvas) override;

private:
    ImagePtr picture_;
    ImagePtr keyed_; // the picture with its transparent colour cut, when needed
};

} // namespace qm::ui
