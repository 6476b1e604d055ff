/*
 * Runs indexed work on threads that take the next largest item from a shared counter, and rethrows
 * the first exception in the caller once every thread has been joined.
 */
#include "tools/publish/WorkerPool.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>

namespace qm::publish {

void ForEachLargestFirst(const std::vector<uint64_t>& sizes, unsigned jobs, const StopFlag& stop,
                         const std::function<void(size_t)>& work) {
    std::vector<size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    std::mutex mutex;
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    auto worker = [&] {
        // The atomic increment hands each position to one worker: sizes 5, 9 and 7 are taken as
        // indices 1, 2, 0.
        for (size_t k; (k = next++) < order.size();) {
            try {
                stop.ThrowIfStopped();
                work(order[k]);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                // Moves the counter past the end, so the other workers finish the item they hold
                // and take no more.
                next = order.size();
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < std::max(1u, jobs); ++j)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void Work::Add(uint64_t cost, std::function<void()> job) {
    costs_.push_back(cost);
    jobs_.push_back(std::move(job));
}

// Costs and jobs share their indices, which Add keeps in step.
void Work::Run(unsigned threads, const StopFlag& stop) const {
    ForEachLargestFirst(costs_, threads, stop, [&](size_t i) { jobs_[i](); });
}

} // namespace qm::publish
