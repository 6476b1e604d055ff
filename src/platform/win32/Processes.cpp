#include "platform/Processes.h"

#include "platform/Files.h"
#include "platform/SystemError.h"

#include <vector>

// windows.h first: the other headers of the platform build on it.
#include <windows.h>

namespace qm::platform {

std::string CurrentDirectory() {
    std::vector<char> buffer(MAX_PATH + 1);
    DWORD n = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n > buffer.size()) {
        buffer.resize(n);
        n = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (n == 0)
        ThrowLastError(".");
    return std::string(buffer.data(), n);
}

std::string ExecutablePath() {
    std::vector<char> buffer(MAX_PATH + 1);
    DWORD n;
    while ((n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) ==
           buffer.size())
        buffer.resize(buffer.size() * 2);
    return std::string(buffer.data(), n);
}

int ProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

// A console counts as a terminal only where it understands the escape
// sequences that redraw the bars in place; elsewhere the plain lines are used.
bool StandardOutputIsTerminal() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (!::GetConsoleMode(out, &mode))
        return false;
    return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The whole command line goes to WinExec, however long: it is never cut.
void RunProgram(const std::string& commandLine) {
    const size_t cut = commandLine.find_last_of("\\:");
    const std::string folder =
        cut == std::string::npos ? std::string() : commandLine.substr(0, cut + 1);
    if (!::SetCurrentDirectoryA(folder.c_str()))
        ThrowLastError(folder);
    ::WinExec(commandLine.c_str(), SW_RESTORE);
}

std::string UpdateScriptName() {
    return "Update.bat";
}

void WriteUpdateScript(const std::string& name) {
    const std::string dir = CurrentDirectory();
    std::string text = "@echo off\r\n";
    text += "taskkill /IM " + name + " /F\r\n";
    text += "ping 127.0.0.1 -n 3 > nul\r\n";
    if (FileExists(dir + "\\" + name + ".New")) {
        text += "del \"" + dir + "\\files.lst\"\r\n";
        text += "del \"" + dir + "\\" + name + "\"\r\n";
        text += "rename " + name + ".New " + name + "\r\n";
    }
    text += "start " + name + "\r\n";
    text += "del \"Update.bat\"\r\n";
    File script =
        File::Open(dir + "\\Update.bat", Access::ReadWrite, Share::None, Disposition::CreateAlways);
    script.Write(text.data(), text.size());
    script.Close();
}

} // namespace qm::platform
