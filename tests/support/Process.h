#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program in `folder` with no terminal attached, and waits for it.
ProcessResult RunProcess(const std::filesystem::path& folder, const std::string& program,
                         const std::vector<std::string>& args);

} // namespace qm::test
