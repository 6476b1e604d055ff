#include "platform/Processes.h"

#include "platform/Files.h"
#include "platform/SystemError.h"

#include <cstdio>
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

bool StandardErrorIsTerminal() {
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {
std::atomic<bool>* interruptFlag = nullptr;

// Runs on a thread of the system's: the first Ctrl-C sets the flag and is
// handled; the second goes on to the default handler, which ends us.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    return interruptFlag && !interruptFlag->exchange(true) ? TRUE : FALSE;
}
} // namespace

// Ours alone when the console's only process is this one; a key is read
// only from a real console, never from redirected input.
void PauseIfConsoleIsOurs() {
    DWORD processes[2];
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (::GetConsoleProcessList(processes, 2) != 1 || !::GetConsoleMode(in, &mode))
        return;
    std::fputs("\nPress any key to close this window.", stdout);
    std::fflush(stdout);
    ::FlushConsoleInputBuffer(in);
    INPUT_RECORD record;
    DWORD read = 0;
    while (::ReadConsoleInputA(in, &record, 1, &read) && read == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            break;
}

void CancelOnInterrupt(std::atomic<bool>& flag) {
    interruptFlag = &flag;
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

// A running program's file cannot be replaced on Windows, but it can be
// renamed: it moves aside under a temporary name of ours, swept later.
void ReplaceRunningExecutable(const std::string& exe, const std::string& fresh) {
    const std::string aside = exe + kTemporaryMarker + "oldexe";
    ::DeleteFileA(aside.c_str());
    if (!::MoveFileExA(exe.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
        ThrowLastError(exe);
    if (!::MoveFileExA(fresh.c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const int code = LastErrorCode();
        ::MoveFileExA(aside.c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING);
        ThrowInOutError(code, exe);
    }
}

namespace {

// Quoted as the C runtime splits a command line back into arguments.
std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

} // namespace

namespace {

// Starts a program in the foreground with this console, waits for it, and
// gives its exit status. `application` null: the first word of the line is
// looked for on the PATH.
int StartAndWait(const char* application, std::string line, const std::string& named) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(application, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
        ThrowLastError(named);
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

} // namespace

int ContinueAs(const std::string& exe, const std::vector<std::string>& args) {
    std::string line = QuoteArgument(exe);
    for (const std::string& arg : args) {
        line += ' ';
        line += QuoteArgument(arg);
    }
    return StartAndWait(exe.c_str(), std::move(line), exe);
}

int RunAndWait(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv)
        line += (line.empty() ? "" : " ") + QuoteArgument(arg);
    return StartAndWait(nullptr, std::move(line), argv.at(0));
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
