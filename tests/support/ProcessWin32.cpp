#include "support/Process.h"

#include "support/TempDir.h"

#include <windows.h>

namespace qm::test {

namespace {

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
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

} // namespace

ProcessResult RunProcess(const std::filesystem::path& folder, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::function<void(int pid)>& started) {
    TempDir capture;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const char* name) {
        return ::CreateFileA((capture / name).string().c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = open("out"), err = open("err");
    HANDLE in = ::CreateFileA("NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::string line = Quote(program);
    for (const std::string& a : args) {
        line += ' ';
        line += Quote(a);
    }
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
    result.out = Lines(ReadBytes(capture / "out"));
    result.err = Lines(ReadBytes(capture / "err"));
    return result;
}

std::string HostPath(const std::string& buildPath) {
    if (buildPath.empty() || buildPath[0] != '/')
        return buildPath;
    std::string path = "Z:" + buildPath;
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

} // namespace qm::test
