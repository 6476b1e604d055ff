// How many threads the process runs at once: its cores, not the machine's.
#include "platform/Cores.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm::platform {
namespace {

TEST(UsableCores, AtLeastOneAndNoMoreThanTheMachineHas) {
    const unsigned cores = UsableCores();
    EXPECT_GE(cores, 1u);
    if (std::thread::hardware_concurrency() > 0) {
        EXPECT_LE(cores, std::thread::hardware_concurrency());
    }
}

TEST(UsableCores, ACgroupQuotaInCoresRoundedUp) {
    const struct {
        const char* cpuMax;
        std::optional<unsigned> cores;
    } cases[] = {
        {"max 100000\n", std::nullopt},
        {"200000 100000\n", 2u},
        {"150000 100000\n", 2u},
        {"100001 100000", 2u},
        {"50000 100000\n", 1u},
        {"1000 100000\n", 1u},
        {"0 100000\n", 1u},
        {"400000 50000", 8u},
        {"", std::nullopt},
        {"100000", std::nullopt},
        {"100000 0", std::nullopt},
        {"100000 100000 7", std::nullopt},
        {"-100000 100000", std::nullopt},
        {"1e5 100000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoresOfCpuMax(c.cpuMax), c.cores) << '"' << c.cpuMax << '"';
}

} // namespace
} // namespace qm::platform
