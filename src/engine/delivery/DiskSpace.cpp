/*
 * Compares the disk's free space with what is wanted plus the margin, at once or at intervals as a
 * file grows.
 */
#include "engine/delivery/DiskSpace.h"

#include "engine/delivery/Failure.h"
#include "platform/Files.h"

namespace qm {

namespace {

constexpr int64_t kCheckInterval = 16ll * 1024 * 1024;

} // namespace

void RequireFreeSpace(const std::string& folder, int64_t bytes) {
    const int64_t free = platform::FreeDiskSpace(folder);
    const int64_t needed = bytes + kDiskMargin;
    if (free < 0 || free >= needed)
        return;
    constexpr int64_t kMiB = 1024 * 1024;
    // Needed is rounded up and free down, so one byte short of 64 MiB reads as 64 needed, 63 free.
    throw EFailure(MakeFailure(FailureKind::DiskFull,
                               "disk full: " + std::to_string((needed + kMiB - 1) / kMiB) +
                                   " MiB needed, " + std::to_string(free / kMiB) + " MiB free on " +
                                   platform::ShownFolder(folder)));
}

void DiskSpaceWatch::Grew(int64_t total) {
    if (folder_.empty() || total < nextCheck_)
        return;
    // A download resumed at 100 MiB asks at its first growth, then not before 116.
    nextCheck_ = total + kCheckInterval;
    RequireFreeSpace(folder_, 0);
}

} // namespace qm
