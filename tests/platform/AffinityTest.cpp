// The cores of a process pinned to fewer than the machine has, as taskset
// or a container pins it: asked on a thread of its own, which is pinned
// alone and ends with its mask.
#include "platform/Cores.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>
#include <vector>

namespace qm::platform {
namespace {

// The CPUs this thread may run on now.
std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

// UsableCores() on a thread allowed the first `count` of the CPUs.
unsigned CoresPinnedTo(size_t count) {
    unsigned cores = 0;
    std::thread pinned([&] {
        const std::vector<int> cpus = AllowedCpus();
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < count && i < cpus.size(); ++i)
            CPU_SET(cpus[i], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        cores = UsableCores();
    });
    pinned.join();
    return cores;
}

TEST(UsableCores, FollowTheAffinity) {
    EXPECT_EQ(CoresPinnedTo(1), 1u);
    // A CPU quota below two cores holds it lower still.
    if (AllowedCpus().size() >= 2) {
        EXPECT_EQ(CoresPinnedTo(2), std::min(2u, UsableCores()));
    }
}

} // namespace
} // namespace qm::platform
