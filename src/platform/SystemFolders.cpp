// What the system folders service shares on every system: the tests'
// override of the hosts folder, and the first start's shortcut.
#include "platform/SystemFolders.h"

#include "platform/Processes.h"

#include <cstdio>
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

std::string CreateShortcut(const std::string& linkName, const std::string& workingDir,
                           const std::string& description) {
    if (linkName.empty())
        return {};
    const std::string why =
        WriteDesktopShortcut(linkName, ExecutablePath(), workingDir, description);
    if (!why.empty())
        std::fprintf(stderr, "the desktop shortcut \"%s\" was not made: %s\n", linkName.c_str(),
                     why.c_str());
    return why;
}

} // namespace qm::platform
