#include "platform/Processes.h"

#include "common/Errors.h"
#include "platform/Files.h"
#include "platform/SystemError.h"
#include "platform/win32/Wide.h"

#include <cstdio>
#include <cstring>
#include <vector>

// windows.h first: the other headers of the platform build on it.
#include <windows.h>

namespace qm::platform {

std::string CurrentDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n > buffer.size()) {
        buffer.resize(n);
        n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (n == 0 || n >= buffer.size())
        ThrowLastError(".");
    return LauncherForm(std::wstring(buffer.data(), n));
}

std::string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n;
    while ((n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) ==
           buffer.size())
        buffer.resize(buffer.size() * 2);
    return LauncherForm(std::wstring(buffer.data(), n));
}

int ProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

namespace {

// Whether the console reads escape sequences rather than shows them: a save
// and a restore of the cursor moves nothing where they are read. Wine's
// console takes the virtual-terminal mode and still shows them as text;
// what the test showed is wiped again.
bool ReadsEscapeSequences(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO before{}, after{};
    if (!::GetConsoleScreenBufferInfo(out, &before))
        return false;
    const char probe[] = "\x1b"
                         "7"
                         "\x1b"
                         "8";
    DWORD written = 0;
    if (!::WriteConsoleA(out, probe, sizeof probe - 1, &written, nullptr) ||
        !::GetConsoleScreenBufferInfo(out, &after))
        return false;
    if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
        after.dwCursorPosition.Y == before.dwCursorPosition.Y)
        return true;
    DWORD wiped = 0;
    ::FillConsoleOutputCharacterA(out, ' ', written, before.dwCursorPosition, &wiped);
    ::SetConsoleCursorPosition(out, before.dwCursorPosition);
    return false;
}

} // namespace

// A console counts as a terminal only where it reads the escape sequences
// that redraw the bars in place; elsewhere the plain lines are used.
bool StandardOutputIsTerminal() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (!::GetConsoleMode(out, &mode) ||
        !::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    if (ReadsEscapeSequences(out))
        return true;
    ::SetConsoleMode(out, mode);
    return false;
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
    const std::wstring running = Wide(exe), next = Wide(fresh);
    const std::wstring aside = Wide(exe + kTemporaryMarker + "oldexe");
    ::DeleteFileW(aside.c_str());
    if (!::MoveFileExW(running.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
        ThrowLastError(exe);
    if (!::MoveFileExW(next.c_str(), running.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const int code = LastErrorCode();
        ::MoveFileExW(aside.c_str(), running.c_str(), MOVEFILE_REPLACE_EXISTING);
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
int StartAndWait(const std::string* application, const std::string& line,
                 const std::string& named) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring program = application ? Wide(*application) : std::wstring();
    std::wstring wideLine = WideCommandLine(line);
    if (!::CreateProcessW(application ? program.c_str() : nullptr, wideLine.data(), nullptr,
                          nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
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
    return StartAndWait(&exe, line, exe);
}

int RunAndWait(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv)
        line += (line.empty() ? "" : " ") + QuoteArgument(arg);
    return StartAndWait(nullptr, line, argv.at(0));
}

namespace {

bool EndsWithNoCase(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && ::lstrcmpiA(text.c_str() + text.size() - n, end) == 0;
}

// What WinExec does, with the command line in UTF-16: a folder or program
// named in letters the code page lacks reaches the system whole.
void Execute(const std::string& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_RESTORE;
    PROCESS_INFORMATION process{};
    std::wstring line = WideCommandLine(commandLine);
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return;
    // As WinExec, until the program waits for its input (a window's loop)
    // or 30 seconds have passed.
    ::WaitForInputIdle(process.hProcess, 30000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

} // namespace

// The whole command line is started, however long: it is never cut.
// A program in a folder longer than MAX_PATH allows is started from that
// folder's short form, which names the same folder: a new process cannot
// take the long one as its current folder (it would start in the Windows
// folder), nor its program be found under a path that long. It is named
// from there without the folder, a batch file through cmd (the system
// looks a batch file up under its full path, the long one again). Our own
// folder stays the long one.
void RunProgram(const std::string& commandLine) {
    const size_t cut = commandLine.find_last_of("\\:");
    const std::string folder =
        cut == std::string::npos ? std::string() : commandLine.substr(0, cut + 1);
    const std::wstring wideFolder = Wide(folder);
    if (!::SetCurrentDirectoryW(wideFolder.c_str()))
        ThrowLastError(folder);
    const std::wstring shortFolder =
        FitsMaxPath(wideFolder, 1) ? wideFolder : ShortForm(wideFolder);
    if (shortFolder == wideFolder || !FitsMaxPath(shortFolder, 1) ||
        !::SetCurrentDirectoryW(shortFolder.c_str())) {
        Execute(commandLine);
        return;
    }
    const std::string program = commandLine.substr(folder.size());
    const bool batch = EndsWithNoCase(program, ".bat") || EndsWithNoCase(program, ".cmd");
    Execute(batch ? "cmd /c \"" + program + "\"" : program);
    ::SetCurrentDirectoryW(wideFolder.c_str());
}

std::string UpdateScriptName() {
    return "Update.bat";
}

namespace {

// `prefix` is put in front of the files that the script deletes: the folder
// and a "\\", or nothing.
std::wstring UpdateScriptText(const std::wstring& name, bool swap, const std::wstring& prefix) {
    std::wstring text = L"@echo off\r\n";
    text += L"taskkill /IM " + name + L" /F\r\n";
    text += L"ping 127.0.0.1 -n 3 > nul\r\n";
    if (swap) {
        text += L"del \"" + prefix + L"files.lst\"\r\n";
        text += L"del \"" + prefix + name + L"\"\r\n";
        text += L"rename " + name + L".New " + name + L"\r\n";
    }
    text += L"start " + name + L"\r\n";
    text += L"del \"Update.bat\"\r\n";
    return text;
}

} // namespace

// cmd reads a batch file in the console's code page, the OEM one, not the
// ANSI one the launcher's names are in (866 against 1251 for Russian). A
// folder that the OEM code page cannot write, or whose files' full names
// are longer than cmd takes, is left out of the script's names: the script
// runs in that folder, where the bare names find the same files.
void WriteUpdateScript(const std::string& name) {
    const std::string dir = CurrentDirectory();
    const bool swap = FileExists(dir + "\\" + name + ".New");
    const std::wstring wideName = Wide(name), folder = Wide(dir) + L"\\";
    std::optional<std::string> text;
    if (FitsMaxPath(folder + wideName) && FitsMaxPath(folder + L"files.lst"))
        text = InCodePage(::GetOEMCP(), UpdateScriptText(wideName, swap, folder));
    if (!text)
        text = InCodePage(::GetOEMCP(), UpdateScriptText(wideName, swap, L""));
    if (!text)
        ThrowInOutError(ERROR_NO_UNICODE_TRANSLATION, dir + "\\Update.bat");
    File script =
        File::Open(dir + "\\Update.bat", Access::ReadWrite, Share::None, Disposition::CreateAlways);
    script.Write(text->data(), text->size());
    script.Close();
}

} // namespace qm::platform
