// The desktop shortcut made on the launcher's first start.
#pragma once

#include <string>

namespace qm {

// A shortcut named `linkName` to the running launcher, starting in
// `workingDir`. An empty name makes none. A shortcut that cannot be made is
// not reported.
void CreateShortcut(const std::string& linkName, const std::string& workingDir,
                    const std::string& description);

} // namespace qm
