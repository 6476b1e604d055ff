#include "platform/HostNames.h"

#include <arpa/inet.h>
#include <climits>
#include <unistd.h>

namespace qm::platform {

bool IsIpAddress(const std::string& text) {
    // The parser reads up to a NUL: what stands behind one would go
    // into the hosts file unread.
    if (text.find('\0') != std::string::npos)
        return false;
    unsigned char address[16];
    return inet_pton(AF_INET, text.c_str(), address) == 1 ||
           inet_pton(AF_INET6, text.c_str(), address) == 1;
}

std::vector<std::string> MachineNames() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return {};
    return {name};
}

} // namespace qm::platform
