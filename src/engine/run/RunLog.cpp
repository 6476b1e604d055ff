#include "engine/run/RunLog.h"

#include "common/TextRoutines.h"
#include "platform/Files.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace qm {

namespace {
// A run's file never grows past this; a longer run goes on in the next one.
constexpr size_t kLogFileSize = 1024 * 1024;
} // namespace

std::string RunLog::FileName(const std::string& folder) {
    return folder + "quillmark.log";
}

// Opened for every run with a rotation first, so that each file holds one
// run and the oldest beyond the kept ones goes.
RunLog::RunLog(const std::string& folder) noexcept {
    try {
        platform::ForceFolders(folder);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            platform::SystemPath(FileName(folder)).native(), kLogFileSize, kLogRunsKept - 1, true);
        logger_ = std::make_shared<spdlog::logger>("run", std::move(sink));
        logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
        logger_->flush_on(spdlog::level::info);
        // A log that cannot be written (a full disk) costs the log, and
        // never a word on the player's terminal.
        logger_->set_error_handler([](const std::string&) {});
    } catch (const std::exception&) {
        logger_.reset();
    }
}

RunLog::~RunLog() = default;

void RunLog::Line(const std::string& text) noexcept {
    if (!logger_)
        return;
    try {
        logger_->info(EscapeControl(text));
    } catch (const std::exception&) {
    }
}

} // namespace qm
