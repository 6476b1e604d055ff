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

// A file of the build as the program under test names it: a path of the
// Linux host is drive Z: under Wine.
std::string HostPath(const std::string& buildPath);

} // namespace qm::test
