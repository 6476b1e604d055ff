#include "engine/GetFilesThr.h"

namespace qm {

void GaugeState::SetMaximum(int32_t maximum) {
    if (maximum < 0)
        throw Exception("Value must be between 1 and 2147483647");
    maximum_ = maximum;
    if (position_ > maximum_)
        position_ = maximum_;
}

void GaugeState::SetPosition(int32_t position) {
    position_ = position < 0 ? 0 : position > maximum_ ? maximum_ : position;
}

int GaugeState::PercentDone() const {
    return maximum_ == 0 ? 0 : static_cast<int>(static_cast<int64_t>(position_) * 100 / maximum_);
}

GFilesThread::GFilesThread(UpdateView& view, Dispatcher& dispatcher)
    : view_(view), dispatcher_(dispatcher) {}

GFilesThread::~GFilesThread() = default;

void GFilesThread::ShowStatus() {
    Synchronize([this] { view_.ShowStatus(StatusText); });
}

void GFilesThread::SetGaugeMax() {
    Synchronize([this] {
        if (GaugeSel == kFileGauge || GaugeSel == kTotalGauge)
            view_.SetGaugeMax(static_cast<Gauge>(GaugeSel), GaugeValue);
    });
}

void GFilesThread::SetFileProgress() {
    Synchronize([this] { view_.SetGaugePosition(kFileGauge, GaugeValue); });
}

void GFilesThread::SetTotalProgress() {
    Synchronize([this] { view_.SetGaugePosition(kTotalGauge, GaugeValue); });
}

void GFilesThread::StoreRevision() {
    Synchronize([this] { view_.UpdateRevision(std::to_string(AtRevision)); });
}

void GFilesThread::LockButtons() {
    Synchronize([this] { view_.LockButtons(); });
}

void GFilesThread::UnlockButtons() {
    Synchronize([this] { view_.UnlockButtons(); });
}

} // namespace qm
