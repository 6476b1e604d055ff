// How many threads are worth running at once: the cores this process may
// use, not the machine's. A process pinned to two of sixteen cores (taskset,
// a container, a job object) that starts sixteen workers gains nothing by
// them and pays for each one's buffers.
#pragma once

#include <optional>
#include <string>

namespace qm::platform {

// The cores the process may run on (its affinity), fewer where a CPU quota
// holds it to less (Linux: the cgroup's cpu.max); at least 1.
unsigned UsableCores();

// The cores a cgroup's cpu.max ("<quota> <period>" in microseconds, or
// "max <period>") allows, rounded up and at least 1; nothing where it sets
// no limit or does not read.
std::optional<unsigned> CoresOfCpuMax(const std::string& cpuMax);

} // namespace qm::platform
