// How a terminal program shows its progress in one line: a bar as wide as
// the terminal allows, the bytes done of how many, the speed over the last
// few seconds and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace qm {

// Bytes as people read them: "512 B", "3.2 MiB".
std::string HumanBytes(double bytes);

// The speed of a count that grows, over the last few seconds.
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;
    void Add(Clock::time_point when, int64_t total);
    // Bytes a second; 0 until points a second apart are known.
    double Rate() const;

private:
    std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

// "164.2 MiB of 400.0 MiB  12.3 MiB/s  19 s left": the bytes done of how
// many, and with a speed known, the speed and the time left; with a limit
// (bytes a second), "limit 16.0 MiB/s" after them.
std::string ProgressFacts(int64_t done, int64_t total, double rate, double limit = 0);
// A count with its thousands set apart: "5,249".
std::string GroupedCount(int64_t count);

// "head [####....] 41%  164.2 MiB of 400.0 MiB  12.3 MiB/s  19 s left",
// no wider than `width`: the facts go before the bar gets narrower than ten.
// With a limit (bytes a second), "limit 16.0 MiB/s" follows the speed.
std::string ProgressLine(const std::string& head, int64_t done, int64_t total, double rate,
                         int width, double limit = 0);
// The bar alone: "[####....] 41%".
std::string PercentBar(int percent, int barWidth);

} // namespace qm
