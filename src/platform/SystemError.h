// The bridge from the system's error codes to EInOutError.
#pragma once

#include <string>

namespace qm::platform {

// The calling thread's last error code (errno, GetLastError).
int LastErrorCode();
std::string SystemErrorText(int code);
[[noreturn]] void ThrowInOutError(int code, const std::string& fileName);
// The same, the system's words after what they mean here, in the player's
// ("the file is read-only").
[[noreturn]] void ThrowInOutError(int code, const std::string& fileName, const std::string& cause);
// Whether the code says that a folder refuses a new file or a rename
// (no right to it, read-only, a file mounted on its own), as opposed to a
// failure of the disk itself (full, broken), which no other way around
// mends.
bool IsRefusal(int code);
// Whether the code says that a file which is there may not be opened or read
// now: another program holds it without sharing it (Windows), or this user
// has no right to it. Another copy of the file mends neither.
bool IsAccessRefused(int code);
[[noreturn]] inline void ThrowLastError(const std::string& fileName) {
    ThrowInOutError(LastErrorCode(), fileName);
}

} // namespace qm::platform
