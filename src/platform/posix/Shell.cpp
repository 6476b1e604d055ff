#include "platform/Shell.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace qm::platform {

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            ThrowInOutError(errno, ".");
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace qm::platform
