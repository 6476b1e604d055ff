#include "platform/SystemError.h"

#include <windows.h>

namespace qm::platform {

int LastErrorCode() {
    return static_cast<int>(::GetLastError());
}

std::string SystemErrorText(int code) {
    char buffer[512] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "System error " + std::to_string(code);
    // Said plainly: it is what the player has to act on.
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
        return "disk full: " + text;
    // Held by a program that shares it with no one (the game, as a rule).
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return "in use by another program: close the game and start again: " + text;
    // Raised by our own conversion of names, not by a call of the system's.
    if (code == ERROR_NO_UNICODE_TRANSLATION)
        return "this system's code page " + std::to_string(::GetACP()) + " cannot hold the name";
    return text;
}

bool IsRefusal(int code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ||
           code == ERROR_NOT_SAME_DEVICE || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

bool IsAccessRefused(int code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

} // namespace qm::platform
