// What the hosts redirection asks of the system about names and addresses.
#pragma once

#include <string>
#include <vector>

namespace qm::platform {

// An IPv4 or IPv6 address in the forms the system's own parser takes, and
// nothing more.
bool IsIpAddress(const std::string& text);

// The names this machine goes by (its host name, and on Windows its
// computer names), never redirected.
std::vector<std::string> MachineNames();

} // namespace qm::platform
