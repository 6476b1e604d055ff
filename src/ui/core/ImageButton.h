// TImgBtn: a picture that behaves as a button, showing a normal, an over and
// a pressed picture as the pointer enters and leaves it and as the left
// button goes down and up on it.
#pragma once

#include "ui/core/Picture.h"

#include <functional>

namespace qm::ui {

using TOnMouseEvent = std::function<void(TWMMouse& Msg)>;

class TImgBtn : public Picture {
public:
    TImgBtn(Form& owner, Rect bounds);

    // Assigning the normal picture shows it at once; the other two only
    // change what later events show.
    void SetPictureNormal(ImagePtr picture);
    void SetPicturePressed(ImagePtr picture) { PicturePressed = std::move(picture); }
    void SetPictureOver(ImagePtr picture) { PictureOver = std::move(picture); }

    TOnMouseEvent OnMouseDown;
    TOnMouseEvent OnMouseEnter;
    TOnMouseEvent OnMouseLeave;
    TOnMouseEvent OnMouseUp;
    // Off: a plain clickable picture, no swapping and none of the four events.
    bool Supported = true;

    bool Hovered = false;
    bool Pressed = false;
    ImagePtr PictureNormal;
    ImagePtr PicturePressed;
    ImagePtr PictureOver;

    // Enter and leave without firing the events, for callers that simulate
    // pointer movement.
    void DoMouseEnter();
    void DoMouseLeave();
    // Shows the normal picture: runs on every change of it.
    void SetMainPic();

    void MouseEnter(TWMMouse& msg) override;
    void MouseLeave(TWMMouse& msg) override;
    void LeftButtonDown(TWMMouse& msg) override;
    void LeftButtonUp(TWMMouse& msg) override;
};

} // namespace qm::ui
