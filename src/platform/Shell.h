// Process-wide facts and actions of the shell.
#pragma once

#include <string>

namespace qm::platform {

// The process's current directory in the launcher's form: a folder name
// without a trailing separator (except a root).
std::string CurrentDirectory();

} // namespace qm::platform
