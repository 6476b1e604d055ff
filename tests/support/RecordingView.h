#pragma once

#include "engine/worker/RunReport.h"
#include "engine/worker/UpdateView.h"

#include <string>
#include <utility>
#include <vector>

namespace qm::test {

// Records every notification as a short line ("status:Checking files",
// "max0:100", "pos1:3", "revision:7", "lock", "unlock") and keeps the
// gauges as a window would: positions held between 0 and the maximum.
class RecordingView : public UpdateView {
public:
    void ShowStatus(const std::string& text) override;
    void SetGaugeMax(Gauge gauge, int64_t maximum) override;
    void SetGaugePosition(Gauge gauge, int64_t position) override;
    void UpdateRevision(const std::string& revision) override;
    void LockButtons() override;
    void UnlockButtons() override;

    // The events that start with `prefix`, in order.
    std::vector<std::string> Events(const std::string& prefix) const;
    // The values of the events "prefix<value>", in order.
    std::vector<long long> Values(const std::string& prefix) const;

    std::vector<std::string> events;
    std::string status;
    int64_t maximum[2] = {100, 100};
    int64_t position[2] = {0, 0};
    bool locked = false;
};

// The lines a run tells besides its notifications: why something failed.
class RecordingReport : public RunReport {
public:
    void Problem(const std::string& line) override { problems.push_back(line); }
    void Bytes(int64_t done, int64_t planned) override { bytes.emplace_back(done, planned); }
    void Finished(const RunSummary& finished) override { summary = finished; }
    // Whether some line holds `part`.
    bool Told(const std::string& part) const;

    std::vector<std::string> problems;
    // Each report of the download pass's bytes: done, of planned.
    std::vector<std::pair<int64_t, int64_t>> bytes;
    RunSummary summary;
};

} // namespace qm::test
