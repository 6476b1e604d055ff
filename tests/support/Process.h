#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qm::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program in `folder` with no terminal attached, and waits for it.
// `started`, when given, is told the process id as soon as it runs.
ProcessResult RunProcess(const std::filesystem::path& folder, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::function<void(int pid)>& started = nullptr);

#ifdef _WIN32
// Runs a program in `folder` on a console of this process's own making, as
// a player's console window, standard input from NUL, and waits for it:
// the text the console shows afterwards, a line per row, blanks at the end
// of each row dropped.
std::string RunOnConsole(const std::filesystem::path& folder, const std::string& program,
                         const std::vector<std::string>& args);
#endif

// A file of the build as the program under test names it: a path of the
// Linux host is drive Z: under Wine.
std::string HostPath(const std::string& buildPath);

} // namespace qm::test
