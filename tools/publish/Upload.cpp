#include "tools/publish/Upload.h"

#include "engine/list/ListEntry.h"
#include "engine/list/ListPointer.h"
#include "platform/Processes.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace qm::publish {

namespace {

const char* const kLockName = "/.quillmark-publish.lock";

// rclone's progress as lines, which a pipe or a log takes as well as a
// terminal.
const std::vector<std::string> kStats = {"--stats", "1s", "--stats-one-line", "--stats-log-level",
                                         "NOTICE"};

} // namespace

UploadSize WhatOutHolds(const std::string& out) {
    UploadSize size;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file() || "/" + entry.path().filename().string() == kLockName)
            continue;
        ++size.files;
        size.bytes += entry.file_size();
    }
    return size;
}

void Upload(const std::string& out, const std::string& remote,
            const std::function<void(const std::string& step)>& told) {
    std::string base = remote;
    if (!base.empty() && base.back() != ':' && base.back() != '/')
        base += "/";
    const std::string objects = std::string(kObjectsFolder);
    const std::string channels = std::string(kChannelsFolder);
    struct Step {
        std::string what;
        std::vector<std::string> argv;
    };
    const bool withChannels = std::filesystem::is_directory(out + "/" + channels);
    std::vector<Step> steps = {
        {"the objects", {"rclone", "copy", out + "/" + objects, base + objects}},
        {"the plain names",
         {"rclone", "copy", out, base, "--exclude", "/" + std::string(kListFile), "--exclude",
          "/" + std::string(kPointerFile), "--exclude", "/" + objects + "/**", "--exclude",
          "/" + channels + "/**", "--exclude", kLockName}},
        {"the list", {"rclone", "copyto", out + "/" + kListFile, base + kListFile}},
        // Last of what players fetch: launchers that read it find all it names.
        {"the pointer", {"rclone", "copyto", out + "/" + kPointerFile, base + kPointerFile}},
        // Only now may what the new list no longer names go: players who
        // fetched the old list just before still find its files until then.
        {"the removal of what OUT no longer holds",
         {"rclone", "sync", out, base, "--exclude", kLockName}},
    };
    // Each channel's list before its pointer, as the live one's, before
    // anything goes.
    if (withChannels) {
        steps.insert(steps.end() - 1, {"the channels' lists",
                                       {"rclone", "copy", out + "/" + channels, base + channels,
                                        "--exclude", "*.ptr"}});
        steps.insert(steps.end() - 1, {"the channels' pointers",
                                       {"rclone", "copy", out + "/" + channels, base + channels,
                                        "--include", "*.ptr"}});
    }
    for (const Step& step : steps) {
        if (told)
            told(step.what);
        std::vector<std::string> argv = step.argv;
        argv.insert(argv.end(), kStats.begin(), kStats.end());
        const int status = platform::RunAndWait(argv);
        if (status != 0)
            throw std::runtime_error("rclone failed uploading " + step.what + " to " + remote +
                                     " (exit status " + std::to_string(status) + ")");
    }
}

} // namespace qm::publish
