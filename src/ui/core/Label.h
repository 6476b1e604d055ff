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

private:
    std::string caption_;
    Color color_;
    TextAlign align_;
    Font font_;
};

} // namespace qm::ui
