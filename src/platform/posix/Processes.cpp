#include "platform/Processes.h"

#include "platform/Files.h"
#include "platform/SystemError.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qm::platform {

namespace {

const char* const kScriptName = "Update.sh";

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
            suffix[i])
            return false;
    return true;
}

bool IsWindowsProgram(const std::string& program) {
    for (const char* ext : {".exe", ".bat", ".cmd", ".com"})
        if (EndsWithNoCase(program, ext))
            return true;
    return false;
}

std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Blank-separated arguments; double quotes group blanks into one argument.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        args.push_back(current);
    return args;
}

// The program part of an unquoted command line is found as the system finds
// it: the shortest prefix ending before a blank that names an existing file.
void SplitCommandLine(const std::string& line, std::string& program, std::string& rest) {
    if (!line.empty() && line[0] == '"') {
        size_t close = line.find('"', 1);
        program = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        rest = close == std::string::npos ? std::string() : line.substr(close + 1);
        return;
    }
    for (size_t blank = line.find(' '); blank != std::string::npos;
         blank = line.find(' ', blank + 1)) {
        if (FileExists(line.substr(0, blank))) {
            program = line.substr(0, blank);
            rest = line.substr(blank + 1);
            return;
        }
    }
    program = line;
    rest.clear();
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            ThrowInOutError(errno, ".");
        buffer.resize(buffer.size() * 2);
    }
    KeepLiteralFolder(buffer.data());
    return buffer.data();
}

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return {};
    const std::string path(buffer.data(), static_cast<size_t>(n));
    KeepLiteralFolder(path.substr(0, path.rfind('/')));
    return path;
}

int ProcessId() {
    return static_cast<int>(::getpid());
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

int TerminalColumns() {
    struct winsize size {};
    if (::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void PauseIfConsoleIsOurs() {}

namespace {
std::atomic<bool>* interruptFlag = nullptr;

void OnInterrupt(int signal) {
    if (interruptFlag && !interruptFlag->exchange(true))
        return;
    ::signal(signal, SIG_DFL); // the second one ends the process
    ::raise(signal);
}
} // namespace

void CancelOnInterrupt(std::atomic<bool>& flag) {
    interruptFlag = &flag;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Linux lets a running program's file be replaced by rename: the process
// keeps the old one until it ends.
void ReplaceRunningExecutable(const std::string& exe, const std::string& fresh) {
    const std::string target = NativePath(exe), source = NativePath(fresh);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0)
        ::chmod(source.c_str(), st.st_mode & 07777);
    else
        ::chmod(source.c_str(), 0755);
    if (::rename(source.c_str(), target.c_str()) != 0)
        ThrowInOutError(errno, target);
}

int ContinueAs(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(NativePath(exe).c_str(), pointers.data());
    ThrowInOutError(errno, exe);
}

// The folder comes from the program part alone: an argument may hold "/"
// or "\\" too. A program that is not there is said so before anything else
// (wine or no wine), since that is what the player has to mend.
void RunProgram(const std::string& commandLine) {
    std::string program, rest;
    SplitCommandLine(commandLine, program, rest);
    const std::string native = NativePath(program);
    const size_t cut = native.rfind('/');
    const std::string folder =
        cut == std::string::npos ? std::string(".") : native.substr(0, cut + 1);
    if (::chdir(folder.c_str()) != 0)
        ThrowInOutError(errno, folder);
    if (!FileExists(program))
        ThrowInOutError(ENOENT, native);

    std::vector<std::string> argv;
    if (IsWindowsProgram(program)) {
        std::string wine = FindInPath("wine");
        if (wine.empty())
            ThrowInOutError(ENOENT, "wine");
        argv = {wine, NativePath(program)};
    } else if (EndsWithNoCase(program, ".sh")) {
        argv = {"/bin/sh", NativePath(program)};
    } else {
        argv = {NativePath(program)};
    }
    for (std::string& arg : SplitArguments(rest))
        argv.push_back(std::move(arg));

    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    // Its own session, so that the program outlives the launcher and what
    // ends the launcher's session.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    int rc = posix_spawn(&child, pointers[0], nullptr, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc == 0)
        std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
}

int RunAndWait(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    if (const int rc =
            posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ);
        rc != 0)
        ThrowInOutError(rc, argv.at(0));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string UpdateScriptName() {
    return kScriptName;
}

void WriteUpdateScript(const std::string& name) {
    const std::string dir = CurrentDirectory();
    const std::string q = ShellQuote(name);
    std::string text = "#!/bin/sh\n";
    text += "cd " + ShellQuote(dir) + " || exit 1\n";
    text += "kill -9 " + std::to_string(::getpid()) + " 2>/dev/null\n";
    text += "sleep 2\n";
    if (FileExists(dir + "/" + name + ".New")) {
        text += "rm -f " + ShellQuote(dir + "/files.lst") + "\n";
        text += "rm -f " + ShellQuote(dir + "/" + name) + "\n";
        text += "mv -f " + ShellQuote(name + ".New") + " " + q + "\n";
        text += "chmod +x " + q + "\n";
    }
    text += ShellQuote("./" + name) + " </dev/null >/dev/null 2>&1 &\n";
    text += "rm -f " + ShellQuote(kScriptName) + "\n";
    File script = File::Open(dir + "/" + kScriptName, Access::ReadWrite, Share::None,
                             Disposition::CreateAlways);
    script.Write(text.data(), text.size());
    script.Close();
}

} // namespace qm::platform
