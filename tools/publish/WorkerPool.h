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

// Jobs of different kinds for one pool, each with what it costs, run the
// costliest first: a long patch then runs beside the short jobs rather
// than after them.
class Work {
public:
    void Add(uint64_t cost, std::function<void()> job);
    void Run(unsigned threads, const StopFlag& stop) const;

private:
    std::vector<uint64_t> costs_;
    std::vector<std::function<void()>> jobs_;
};

} // namespace qm::publish
