#include "engine/DiskSpace.h"

#include "engine/Failure.h"
#include "platform/Files.h"

namespace qm {

namespace {

constexpr int64_t kCheckInterval = 16ll * 1024 * 1024;

} // namespace

void DiskSpaceWatch::Grew(int64_t total) {
    if (folder_.empty() || total < nextCheck_)
        return;
    nextCheck_ = total + kCheckInterval;
    const int64_t free = platform::FreeDiskSpace(folder_);
    if (free >= 0 && free < kDiskMargin)
        throw EFailure(MakeFailure(FailureKind::DiskFull,
                                   "disk full: less than " +
                                       std::to_string(kDiskMargin / (1024 * 1024)) +
                                       " MiB would be left free on the disk of " + folder_));
}

} // namespace qm
