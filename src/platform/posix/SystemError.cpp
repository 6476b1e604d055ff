#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace qm::platform {

int LastErrorCode() {
    return errno;
}

std::string SystemErrorText(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // Said plainly: it is what the player has to act on.
    if (code == ENOSPC || code == EDQUOT)
        return std::string("disk full: ") + text;
    return text;
}

bool IsRefusal(int code) {
    return code == EACCES || code == EPERM || code == EROFS || code == EBUSY || code == EXDEV;
}

bool IsAccessRefused(int code) {
    return code == EACCES || code == EPERM;
}

} // namespace qm::platform
