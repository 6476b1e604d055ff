/*
 * Turns each notification into a line in one shared list, so tests can check order across kinds,
 * and keeps the latest state beside it. Events and Values then pick lines out by prefix.
 */
#include "support/RecordingView.h"

#include <stdexcept>

namespace qm::test {

void RecordingView::ShowStatus(const std::string& text) {
    events.push_back("status:" + text);
    status = text;
}

void RecordingView::SetGaugeMax(Gauge gauge, int64_t value) {
    // A negative maximum throws before anything is recorded or changed.
    if (value < 0)
        throw std::runtime_error("Value must be between 0 and 2147483647");
    events.push_back("max" + std::to_string(gauge) + ":" + std::to_string(value));
    maximum[gauge] = value;
    // Lowering the maximum pulls the position along: at 80, a new maximum of 50 leaves 50.
    if (position[gauge] > value)
        position[gauge] = value;
}

void RecordingView::SetGaugePosition(Gauge gauge, int64_t value) {
    // The event keeps the value as asked, the field the clamped one: 120 of 100 records 120 but
    // holds 100.
    events.push_back("pos" + std::to_string(gauge) + ":" + std::to_string(value));
    position[gauge] = value < 0 ? 0 : value > maximum[gauge] ? maximum[gauge] : value;
}

void RecordingView::UpdateRevision(const std::string& revision) {
    events.push_back("revision:" + revision);
}

void RecordingView::LockButtons() {
    events.push_back("lock");
    locked = true;
}

void RecordingView::UnlockButtons() {
    events.push_back("unlock");
    locked = false;
}

std::vector<std::string> RecordingView::Events(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e);
    return out;
}

std::vector<long long> RecordingView::Values(const std::string& prefix) const {
    std::vector<long long> out;
    // The prefix must reach up to the number, colon included, as in "pos1:"; stoll throws on other
    // text.
    for (const std::string& e : Events(prefix))
        out.push_back(std::stoll(e.substr(prefix.size())));
    return out;
}

bool RecordingReport::Told(const std::string& part) const {
    for (const std::string& line : problems)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace qm::test
