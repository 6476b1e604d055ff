// What the places service shares on every system: the tests' override of
// the hosts folder.
#include "platform/Places.h"

#include <mutex>

namespace qm::platform {

namespace {
std::mutex testFolderMutex;
std::string testFolder;
} // namespace

std::string HostsFolder() {
    {
        std::lock_guard lock(testFolderMutex);
        if (!testFolder.empty())
            return testFolder;
    }
    return SystemHostsFolder();
}

void SetHostsFolderForTesting(const std::string& folder) {
    std::lock_guard lock(testFolderMutex);
    testFolder = folder;
}

} // namespace qm::platform
