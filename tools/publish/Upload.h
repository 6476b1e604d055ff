// OUT copied to storage that a CDN serves, through rclone (any of its
// remotes: S3-compatible stores, WebDAV, SFTP, ...), in the order that keeps
// every player whole: the objects first, then the plain names, the list
// last, and only then what OUT no longer holds (a pruned generation) goes.
#pragma once

#include <functional>
#include <string>

namespace qm::publish {

// Raises std::runtime_error naming the step and rclone's exit status when a
// step fails; what was copied before it stays, the list is never copied
// before the files it names.
void Upload(const std::string& out, const std::string& remote,
            const std::function<void(const std::string& step)>& told);

} // namespace qm::publish
