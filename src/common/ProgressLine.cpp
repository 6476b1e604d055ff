#include "common/ProgressLine.h"

#include <algorithm>
#include <cstdio>

namespace qm {

namespace {
constexpr auto kWindow = std::chrono::seconds(5);
// A speed over less than this is a guess: the first pieces of a transfer,
// or what a limit lets through at once, would say a time left far from
// the truth.
constexpr auto kShortest = std::chrono::seconds(1);
} // namespace

std::string HumanBytes(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

void RateMeter::Add(Clock::time_point when, int64_t total) {
    samples_.emplace_back(when, total);
    while (samples_.size() > 2 && when - samples_.front().first > kWindow)
        samples_.pop_front();
}

double RateMeter::Rate() const {
    if (samples_.size() < 2 || samples_.back().first - samples_.front().first < kShortest)
        return 0;
    const double seconds =
        std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    return seconds > 0
               ? static_cast<double>(samples_.back().second - samples_.front().second) / seconds
               : 0;
}

std::string PercentBar(int percent, int barWidth) {
    barWidth = std::max(barWidth, 4);
    percent = std::clamp(percent, 0, 100);
    const int filled = percent * barWidth / 100;
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(barWidth - filled), '.');
    return bar + "] " + std::to_string(percent) + "%";
}

std::string ProgressFacts(int64_t done, int64_t total, double rate, double limit) {
    done = std::clamp<int64_t>(done, 0, std::max<int64_t>(total, 0));
    std::string facts =
        HumanBytes(static_cast<double>(done)) + " of " + HumanBytes(static_cast<double>(total));
    if (rate > 0) {
        facts += "  " + HumanBytes(rate) + "/s";
        facts +=
            "  " +
            std::to_string(static_cast<long long>(static_cast<double>(total - done) / rate + 0.5)) +
            " s left";
    }
    if (limit > 0)
        facts += "  limit " + HumanBytes(limit) + "/s";
    return facts;
}

std::string GroupedCount(int64_t count) {
    std::string digits = std::to_string(count < 0 ? -count : count);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<size_t>(i), ",");
    return count < 0 ? "-" + digits : digits;
}

std::string ProgressLine(const std::string& head, int64_t done, int64_t total, double rate,
                         int width, double limit) {
    done = std::clamp<int64_t>(done, 0, std::max<int64_t>(total, 0));
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    std::string facts = "  " + ProgressFacts(done, total, rate, limit);
    const int fixed = static_cast<int>(head.size()) + 7; // "[", "] ", "100%"
    int barWidth = width - fixed - static_cast<int>(facts.size());
    if (barWidth < 10) {
        facts.clear(); // a narrow terminal: the bar first
        barWidth = width - fixed;
    }
    return head + PercentBar(percent, barWidth) + facts;
}

} // namespace qm
