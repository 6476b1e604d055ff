// A line of text on a form.
#pragma once

#include "ui/core/Control.h"

#include <string>

namespace qm::ui {

// A text label: transparent background, one line, cut to its bounds.
class Label : public Control {
public:
    Label(Form& owner, Rect bounds, std::string caption, Color color,
          TextAlign align = TextAlign::Left, Font font = {});
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    void Paint(Canvas& canvas) override;

    // A caption is laid out for the Windows font; where the system's font
    // is wider, a fitting label takes a smaller size of it rather than lose
    // its end. Others (the status line) are cut to their bounds.
    bool FitCaption = false;
    // The smallest font height that still reads.
    static constexpr int kSmallestFont = 8;

private:
    std::string caption_;
    Color color_;
    TextAlign align_;
    Font font_;
};

} // namespace qm::ui
