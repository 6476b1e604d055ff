#include "platform/SystemError.h"

#include "common/Errors.h"

namespace qm::platform {

void ThrowInOutError(int code, const std::string& fileName) {
    throw EInOutError(code, fileName, SystemErrorText(code));
}

void ThrowInOutError(int code, const std::string& fileName, const std::string& cause) {
    throw EInOutError(code, fileName, cause + ": " + SystemErrorText(code));
}

} // namespace qm::platform
