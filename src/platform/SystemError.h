// The bridge from the system's error codes to EInOutError.
#pragma once

#include <string>

namespace qm::platform {

// The calling thread's last error code (errno, GetLastError).
int LastErrorCode();
std::string SystemErrorText(int code);
[[noreturn]] void ThrowInOutError(int code, const std::string& fileName);
[[noreturn]] inline void ThrowLastError(const std::string& fileName) {
    ThrowInOutError(LastErrorCode(), fileName);
}

} // namespace qm::platform
