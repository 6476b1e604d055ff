/*
 * Swaps the shown picture as pointer messages change Hovered and Pressed, then fires the matching
 * event. The base class gets button messages first, even with Supported off, so a plain picture
 * still clicks.
 */
#include "ui/core/ImageButton.h"

namespace qm::ui {

TImgBtn::TImgBtn(Form& owner, Rect bounds) : Picture(owner, bounds) {}

void TImgBtn::SetPictureNormal(ImagePtr picture) {
    // Shown directly, so an empty picture clears the button too; SetMainPic alone would keep the
    // old one.
    SetPicture(picture);
    PictureNormal = std::move(picture);
    SetMainPic();
}

void TImgBtn::SetMainPic() {
    // A button whose normal picture is empty keeps what it shows.
    if (PictureNormal)
        SetPicture(PictureNormal);
}

void TImgBtn::DoMouseEnter() {
    if (!Supported)
        return;
    Hovered = true;
    // Pressed outlasts a leave with the button held, so coming back shows the pressed picture, not
    // the over one.
    if (Pressed)
        SetPicture(PicturePressed);
    else if (PictureOver)
        SetPicture(PictureOver);
}

void TImgBtn::DoMouseLeave() {
    if (!Supported)
        return;
    Hovered = false;
    SetPicture(PictureNormal);
}

void TImgBtn::MouseEnter(TWMMouse& msg) {
    if (!Supported)
        return;
    DoMouseEnter();
    if (OnMouseEnter)
        OnMouseEnter(msg);
}

void TImgBtn::MouseLeave(TWMMouse& msg) {
    if (!Supported)
        return;
    DoMouseLeave();
    if (OnMouseLeave)
        OnMouseLeave(msg);
}

void TImgBtn::LeftButtonDown(TWMMouse& msg) {
    Picture::LeftButtonDown(msg);
    if (!Supported)
        return;
    Pressed = true;
    if (Hovered && PicturePressed)
        SetPicture(PicturePressed);
    if (OnMouseDown)
        OnMouseDown(msg);
}

void TImgBtn::LeftButtonUp(TWMMouse& msg) {
    Picture::LeftButtonUp(msg); // the click, before the picture changes back
    if (!Supported)
        return;
    Pressed = false;
    if (Hovered)
        SetPicture(PictureOver);
    if (OnMouseUp)
        OnMouseUp(msg);
}

} // namespace qm::ui
