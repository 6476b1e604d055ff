// The one rule for writing to the player's disk: a file that grows there
// (a download, an unpacking) stops before it leaves less than a margin free,
// so that the system and the game keep room to work.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

// Free space left on the disk below which nothing more is written.
inline constexpr int64_t kDiskMargin = 64ll * 1024 * 1024;

// Raises EFailure (DiskFull) unless the disk that holds `folder` has room
// for `bytes` more and its margin: "disk full: N MiB needed, M MiB free on
// FOLDER". A disk that does not say how much is free is taken at its word.
void RequireFreeSpace(const std::string& folder, int64_t bytes);

class DiskSpaceWatch {
public:
    // The disk that holds `folder`; an empty folder watches nothing.
    explicit DiskSpaceWatch(std::string folder) : folder_(std::move(folder)) {}
    // The file has grown to `total` bytes: asks the disk now and then (every
    // 16 MiB), and raises EFailure (DiskFull) when the margin is reached.
    void Grew(int64_t total);

private:
    std::string folder_;
    int64_t nextCheck_ = 0;
};

} // namespace qm
