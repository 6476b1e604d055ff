// Where things of the system are.
#pragma once

#include <string>

namespace qm::platform {

// The folder that holds the system's hosts file, in the launcher's form;
// empty when it cannot be found out.
std::string HostsFolder();

// Points HostsFolder at another folder for the tests of this library; an
// empty string restores the system's.
void SetHostsFolderForTesting(const std::string& folder);

} // namespace qm::platform
