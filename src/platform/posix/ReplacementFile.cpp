#include "platform/Files.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {

namespace {

// The real file behind a symbolic link, so that the rename replaces the file
// and not the link.
std::string ResolveLink(const std::string& native) {
    char resolved[PATH_MAX];
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(native.c_str(), resolved) != nullptr)
        return resolved;
    return native;
}

mode_t DefaultMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

ReplacementFile::ReplacementFile(const std::string& target)
    : target_(ResolveLink(NativePath(target))) {
    mode_t mode = DefaultMode();
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            ThrowInOutError(EISDIR, target_);
        // A read-only file stays as it is, as on Windows, even for a user
        // (root) whom the system would let replace it.
        if (!(st.st_mode & S_IWUSR) || ::access(target_.c_str(), W_OK) != 0)
            ThrowInOutError(EACCES, target_);
        mode = st.st_mode & 07777;
    }
    tempName_ = target_ + ".qm-XXXXXX";
    int fd = ::mkostemp(tempName_.data(), O_CLOEXEC);
    if (fd < 0)
        ThrowInOutError(errno, target_);
    file_ = File(fd, tempName_);
    if (::fchmod(fd, mode) != 0)
        ThrowInOutError(errno, target_);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_ && !tempName_.empty()) {
        file_ = File();
        ::unlink(tempName_.c_str());
    }
}

void ReplacementFile::Commit(bool durable) {
    if (durable && ::fsync(static_cast<int>(file_.NativeHandle())) != 0)
        ThrowInOutError(errno, target_);
    file_.Close();
    if (::rename(tempName_.c_str(), target_.c_str()) != 0)
        ThrowInOutError(errno, target_);
    committed_ = true;
}

} // namespace qm::platform
