#include "integration/Shortcut.h"

#include "platform/Places.h"
#include "platform/Shell.h"

namespace qm {

void CreateShortcut(const std::string& linkName, const std::string& workingDir,
                    const std::string& description) {
    if (linkName.empty())
        return;
    platform::WriteDesktopShortcut(linkName, platform::ExecutablePath(), workingDir, description);
}

} // namespace qm
