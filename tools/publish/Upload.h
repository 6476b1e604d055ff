// OUT copied to storage that a CDN serves, through rclone (any of its
// remotes: S3-compatible stores, WebDAV, SFTP, ...), in the order that keeps
// every player whole: the objects first, then the plain names, the list
// last, and only then what OUT no longer holds (a pruned generation) goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qm::publish {

// What an upload of OUT covers at most: its files and their bytes (rclone
// copies only those the remote lacks or holds otherwise).
struct UploadSize {
    size_t files = 0;
    uint64_t bytes = 0;
};
UploadSize WhatOutHolds(const std::string& out);

// Each step's progress is rclone's own, on standard error as it goes: the
// bytes sent of the step's total, the speed and the time left, at least
// every second and once at its end.
// Raises std::runtime_error naming the step and rclone's exit status when a
// step fails; what was copied before it stays, the list is never copied
// before the files it names.
void Upload(const std::string& out, const std::string& remote,
            const std::function<void(const std::string& step)>& told);

} // namespace qm::publish
