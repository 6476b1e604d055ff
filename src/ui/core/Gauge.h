// A progress gauge on a form.
#pragma once

#include "engine/worker/UpdateView.h"
#include "ui/core/Control.h"

namespace qm::ui {

// A horizontal progress bar without border or text; it fills in whole
// percent steps and repaints only when its whole percent changes.
class TGauge : public Control {
public:
    TGauge(Form& owner, Rect bounds, Color backColor, Color barColor);
    int64_t MaxValue() const { return state_.Maximum(); }
    int64_t Progress() const { return state_.Position(); }
    // Raises "Value must be between 1 and 2147483647" for a negative maximum.
    void SetMaxValue(int64_t value);
    void SetProgress(int64_t value);
    int PercentDone() const { return state_.PercentDone(); }
    void Paint(Canvas& canvas) override;

private:
    void ChangedFrom(int percent);

    GaugeState state_;
    Color backColor_, barColor_;
};

} // namespace qm::ui
