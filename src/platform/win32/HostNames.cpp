#include "platform/HostNames.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace qm::platform {

bool IsIpAddress(const std::string& text) {
    // The parser reads up to a NUL: what stands behind one would go
    // into the hosts file unread.
    if (text.find('\0') != std::string::npos)
        return false;
    unsigned char address[16];
    return ::inet_pton(AF_INET, text.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

std::vector<std::string> MachineNames() {
    std::vector<std::string> names;
    for (COMPUTER_NAME_FORMAT format :
         {ComputerNameDnsHostname, ComputerNameDnsFullyQualified, ComputerNameNetBIOS}) {
        char name[256] = {};
        DWORD size = sizeof name;
        if (::GetComputerNameExA(format, name, &size) && size > 0)
            names.emplace_back(name, size);
    }
    return names;
}

} // namespace qm::platform
