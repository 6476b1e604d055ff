#include "platform/Cores.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace qm::platform {

namespace {

std::optional<uint64_t> Number(const std::string& text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + at)
        return std::nullopt;
    at = static_cast<size_t>(end - text.data());
    return value;
}

} // namespace

std::optional<unsigned> CoresOfCpuMax(const std::string& cpuMax) {
    size_t at = 0;
    const std::optional<uint64_t> quota = Number(cpuMax, at);
    const std::optional<uint64_t> period = Number(cpuMax, at);
    if (!quota || !period || *period == 0 ||
        cpuMax.find_first_not_of(" \t\r\n", at) != std::string::npos)
        return std::nullopt;
    const uint64_t cores = *quota / *period + (*quota % *period != 0);
    return static_cast<unsigned>(
        std::clamp<uint64_t>(cores, 1, std::numeric_limits<unsigned>::max()));
}

} // namespace qm::platform
