// Where things of the system are: the hosts folder and the desktop, and the
// shortcut put on it.
#pragma once

#include <string>

namespace qm::platform {

// The folder that holds the system's hosts file, in the launcher's form;
// empty when it cannot be found out.
std::string HostsFolder();

// The system's own answer to HostsFolder, without the tests' override.
std::string SystemHostsFolder();

// Points HostsFolder at another folder for the tests of this library; an
// empty string restores the system's.
void SetHostsFolderForTesting(const std::string& folder);

// The current user's desktop folder; empty when there is none.
std::string DesktopFolder();

// Puts a shortcut named `linkName` on the desktop that starts `target` in
// `workingDir`, with `description`; replaces one of the same name. Empty
// when it is made, else why not (no desktop folder, a name that no file can
// bear, a folder that cannot be written); nothing is raised for that.
std::string WriteDesktopShortcut(const std::string& linkName, const std::string& target,
                                 const std::string& workingDir, const std::string& description);

// The desktop shortcut made on the launcher's first start: named `linkName`,
// to the running launcher, starting in `workingDir`. An empty name makes
// none. One that cannot be made is said on standard error, and why is
// given back (empty when it was made, or none was asked for), for the log.
std::string CreateShortcut(const std::string& linkName, const std::string& workingDir,
                           const std::string& description);

} // namespace qm::platform
