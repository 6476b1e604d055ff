// Work over many files on a few threads, largest first (so that the last
// to finish is a small one). The first failure stops the rest and is raised
// to the caller, as is a stop.
#pragma once

#include "common/StopFlag.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qm::publish {

// Runs `work(i)` for every index below `count`, on `jobs` threads, in the
// order of `sizes` from the largest.
void ForEachLargestFirst(const std::vector<uint64_t>& sizes, unsigned jobs, const StopFlag& stop,
                         const std::function<void(size_t)>& work);

} // namespace qm::publish
