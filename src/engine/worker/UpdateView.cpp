#include "engine/worker/UpdateView.h"

namespace qm {

void GaugeState::SetMaximum(int64_t maximum) {
    if (maximum < 0)
        throw Exception("Value must be between 1 and 2147483647");
    maximum_ = maximum;
    if (position_ > maximum_)
        position_ = maximum_;
}

void GaugeState::SetPosition(int64_t position) {
    position_ = position < 0 ? 0 : position > maximum_ ? maximum_ : position;
}

int GaugeState::PercentDone() const {
    return maximum_ == 0 ? 0
                         : static_cast<int>(position_ / maximum_ * 100 +
                                            position_ % maximum_ * 100 / maximum_);
}

} // namespace qm
