// One publisher at a time on a folder: a lock file in OUT names the holder
// and goes with the run. And what a killed publisher left in OUT.
#pragma once

#include "platform/Files.h"

#include <optional>
#include <string>

namespace qm::publish {

class PublishLock {
public:
    // Raises Refusal naming the publisher that holds it.
    explicit PublishLock(const std::string& out);
    ~PublishLock();
    PublishLock(const PublishLock&) = delete;
    PublishLock& operator=(const PublishLock&) = delete;

private:
    std::string path_;
    std::optional<platform::ExclusiveLock> lock_;
};

// Deletes the temporary files a killed publisher left in OUT; only under
// the lock.
void SweepOut(const std::string& out);

} // namespace qm::publish
