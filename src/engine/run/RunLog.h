// The log file in the launcher's own folder: one file per run, the last few
// runs kept, each line stamped with the time.
#pragma once

#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace qm {

inline constexpr int kLogRunsKept = 5;

class RunLog {
public:
    // Starts this run's file in `folder`; a folder that cannot be written
    // makes a log that writes nothing.
    explicit RunLog(const std::string& folder) noexcept;
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // The file of the current run.
    static std::string FileName(const std::string& folder);
    void Line(const std::string& text) noexcept;

private:
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace qm
