#include "platform/Cores.h"

#include <bit>

#include <windows.h>

namespace qm::platform {

unsigned UsableCores() {
    // A process whose threads span processor groups has no one mask: zero
    // then, and all the machine's processors are the process's.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<unsigned>(active) : 1;
}

} // namespace qm::platform
