/*
 * Draws a bar from a GaugeState. Both setters take the whole percent before the change and compare
 * it afterwards, so many small steps cost few repaints.
 */
#include "ui/core/Gauge.h"

#include "ui/core/Form.h"

namespace qm::ui {

TGauge::TGauge(Form& owner, Rect bounds, Color backColor, Color barColor)
    : Control(owner, bounds), backColor_(backColor), barColor_(barColor) {}

void TGauge::SetMaxValue(int64_t value) {
    const int before = PercentDone();
    state_.SetMaximum(value);
    ChangedFrom(before);
}

void TGauge::SetProgress(int64_t value) {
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
    // Multiplied before dividing, then rounded down: 150 pixels at 33 percent give 49.
    const int filled = b.width * PercentDone() / 100;
    canvas.FillRect(b, backColor_);
    if (filled > 0)
        canvas.FillRect({b.left, b.top, filled, b.height}, barColor_);
}

} // namespace qm::ui
