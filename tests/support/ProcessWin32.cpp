/*
 * Runs programs on Windows in two ways, sharing the command line and start-up code. RunProcess
 * sends output to files in a temporary folder and reads them after the program ends; RunOnConsole
 * gives the program a new console and reads the text back from its screen buffer. Both start the
 * program with inheritable handles and wait without a time limit. RunOnConsole swaps the console
 * of the whole process while it runs, so nothing else in the process should use the console
 * meanwhile.
 */
#include "support/Process.h"

#include "support/TempDir.h"

#include <windows.h>

namespace qm::test {

namespace {

// An empty argument comes out as a bare pair of quotes, since otherwise it would vanish from the
// command line; one with a blank or tab is wrapped to stay a single argument.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string quoted;
    quoted.reserve(arg.size() + 2);
    quoted += '"';
    quoted += arg;
    quoted += '"';
    return quoted;
}

// What the console's text mode turned into CR LF, back to LF.
std::string Lines(std::string text) {
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc", and a CR at the
    // very end stays.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = Quote(program);
    for (const std::string& a : args)
        line += ' ' + Quote(a);
    return line;
}

// Windows ignores the three handles unless STARTF_USESTDHANDLES is set, and the child can use them
// only if they were opened as inheritable.
STARTUPINFOA Startup(HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    return startup;
}

} // namespace

ProcessResult RunProcess(const std::filesystem::path& folder, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::function<void(int pid)>& started) {
    TempDir capture;
    // TRUE makes the handles inheritable; CreateProcessA must be passed TRUE for inheritance as
    // well, or the child gets none of them.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const char* name) {
        return ::CreateFileA((capture / name).string().c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = open("out"), err = open("err");
    HANDLE in = ::CreateFileA("NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = Startup(in, out, err);
    // With no application name passed, Windows takes the program from the first word of this line,
    // which is why it is quoted like the arguments.
    std::string line = CommandLine(program, args);
    PROCESS_INFORMATION process{};
    ProcessResult result;
    if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         folder.string().c_str(), &startup, &process)) {
        if (started)
            started(static_cast<int>(process.dwProcessId));
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        result.exitCode = static_cast<int>(code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    // Both files were created before the start, so a program that could not be started gives empty
    // texts and the exit code stays -1.
    result.out = Lines(ReadBytes(capture / "out"));
    result.err = Lines(ReadBytes(capture / "err"));
    return result;
}

std::string RunOnConsole(const std::filesystem::path& folder, const std::string& program,
                         const std::vector<std::string>& args) {
    // The console's own handles are put back afterwards: the test's output
    // goes on where it went.
    const HANDLE saved[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                            ::GetStdHandle(STD_ERROR_HANDLE)};
    ::FreeConsole();
    // A process can have only one console, so the old one had to be let go first.
    if (!::AllocConsole())
        return "no console: error " + std::to_string(::GetLastError());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CONOUT$ opens the new console's screen buffer wherever standard output points. Read access
    // is needed to fetch the rows later.
    HANDLE screen =
        ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE in = ::CreateFileA("NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = Startup(in, screen, screen);
    std::string line = CommandLine(program, args);
    PROCESS_INFORMATION process{};
    std::string shown;
    if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         folder.string().c_str(), &startup, &process)) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        // The cursor's row marks the end of what was written; the rows below it are left out.
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(screen, &info);
        std::string row(static_cast<size_t>(info.dwSize.X), ' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD got = 0;
            ::ReadConsoleOutputCharacterA(screen, row.data(), static_cast<DWORD>(row.size()),
                                          COORD{0, y}, &got);
            const std::string text = row.substr(0, got);
            // For a blank row find_last_not_of gives npos, and adding 1 wraps it to 0, so the row
            // becomes an empty line.
            shown += text.substr(0, text.find_last_not_of(' ') + 1) + "\n";
        }
    } else {
        // The error is read before the handles are closed, as later calls may overwrite it.
        shown = "not started: error " + std::to_string(::GetLastError());
    }
    ::CloseHandle(in);
    ::CloseHandle(screen);
    ::FreeConsole();
    ::SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    return shown;
}

std::string HostPath(const std::string& buildPath) {
    // "/b/x" becomes "Z:\b\x"; an empty path or one not starting with "/" comes back unchanged.
    if (buildPath.empty() || buildPath[0] != '/')
        return buildPath;
    std::string path = "Z:" + buildPath;
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

} // namespace qm::test
