#include "platform/Cores.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <unistd.h>

namespace qm::platform {

namespace {

// The CPUs of this thread's affinity mask (a new thread's is its
// creator's, so this is the process's unless someone pinned the caller).
// The mask is as large as the kernel's CPU count needs: grown until it
// takes it.
unsigned AffinityCores() {
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0)
            return static_cast<unsigned>(count);
        if (errno != EINVAL)
            break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::string FileText(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : "";
}

// The tightest cpu.max from the process's cgroup (cgroup v2) up to the
// hierarchy's root as it is mounted: a container sees its own cgroup at the
// root, a service its slice's limits above its own.
std::optional<unsigned> QuotaCores() {
    const std::string root = "/sys/fs/cgroup";
    std::string path;
    std::istringstream lines(FileText("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    std::optional<unsigned> tightest;
    while (true) {
        if (const std::optional<unsigned> cores = CoresOfCpuMax(FileText(root + path + "/cpu.max")))
            tightest = std::min(tightest.value_or(*cores), *cores);
        const size_t cut = path.find_last_of('/');
        if (path.empty() || cut == std::string::npos)
            break;
        path.erase(cut);
    }
    return tightest;
}

} // namespace

unsigned UsableCores() {
    unsigned cores = AffinityCores();
    if (const std::optional<unsigned> quota = QuotaCores())
        cores = std::min(cores, *quota);
    return std::max(1u, cores);
}

} // namespace qm::platform
