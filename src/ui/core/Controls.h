// Pictures, labels and progress gauges.
#pragma once

#include "engine/UpdateView.h"
#include "ui/core/Control.h"

#include <string>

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

// A text label: transparent background, one line, cut to its bounds.
class Label : public Control {
public:
    Label(Form& owner, Rect bounds, std::string caption, Color color,
          TextAlign align = TextAlign::Left, Font font = {});
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    void Paint(Canvas& canvas) override;

private:
    std::string caption_;
    Color color_;
    TextAlign align_;
    Font font_;
};

// A horizontal progress bar without border or text; it fills in whole
// percent steps and repaints only when its whole percent changes.
class TGauge : public Control {
public:
    TGauge(Form& owner, Rect bounds, Color backColor, Color barColor);
    int32_t MaxValue() const { return state_.Maximum(); }
    int32_t Progress() const { return state_.Position(); }
    // Raises "Value must be between 1 and 2147483647" for a negative maximum.
    void SetMaxValue(int32_t value);
    void SetProgress(int32_t value);
    int PercentDone() const { return state_.PercentDone(); }
    void Paint(Canvas& canvas) override;

private:
    void ChangedFrom(int percent);

    GaugeState state_;
    Color backColor_, barColor_;
};

} // namespace qm::ui
