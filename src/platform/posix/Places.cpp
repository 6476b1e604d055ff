#include "platform/Places.h"

#include <mutex>

namespace qm::platform {

namespace {
std::mutex testFolderMutex;
std::string testFolder;
} // namespace

std::string HostsFolder() {
    std::lock_guard lock(testFolderMutex);
    return testFolder.empty() ? std::string("/etc") : testFolder;
}

void SetHostsFolderForTesting(const std::string& folder) {
    std::lock_guard lock(testFolderMutex);
    testFolder = folder;
}

} // namespace qm::platform
