#include "platform/Files.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qm::platform {

std::string NativePath(const std::string& path) {
    std::string native = path;
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return native;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void DeleteFileIfExists(const std::string& path) noexcept {
    ::unlink(NativePath(path).c_str());
}

// Linux has no share modes: other processes' opens are never refused, so
// `share` only documents the intent here.
File File::Open(const std::string& path, Access access, Share /*share*/, Disposition disposition) {
    int flags = O_CLOEXEC | (access == Access::Read ? O_RDONLY : O_RDWR);
    if (disposition == Disposition::CreateAlways)
        flags |= O_CREAT | O_TRUNC;
    const std::string native = NativePath(path);
    int fd;
    do
        fd = ::open(native.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowInOutError(errno, native);
    // A folder opens read-only on Linux but is no file.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        ThrowInOutError(EISDIR, native);
    }
    return File(fd, native);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (IsOpen())
            ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, kInvalid);
        name_ = std::move(other.name_);
    }
    return *this;
}

File::~File() {
    if (IsOpen())
        ::close(static_cast<int>(handle_));
}

size_t File::Read(void* buffer, size_t count) {
    ssize_t got;
    do
        got = ::read(static_cast<int>(handle_), buffer, count);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        ThrowInOutError(errno, name_);
    return static_cast<size_t>(got);
}

void File::Write(const void* buffer, size_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t put = ::write(static_cast<int>(handle_), p, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            ThrowInOutError(put < 0 ? errno : ENOSPC, name_);
        p += put;
        count -= static_cast<size_t>(put);
    }
}

int64_t File::Seek(int64_t offset, SeekOrigin origin) {
    int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                 : origin == SeekOrigin::Current ? SEEK_CUR
                                                 : SEEK_END;
    off_t pos = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
    if (pos < 0)
        ThrowInOutError(errno, name_);
    return pos;
}

int64_t File::Size() const {
    struct stat st;
    if (::fstat(static_cast<int>(handle_), &st) != 0)
        ThrowInOutError(errno, name_);
    return st.st_size;
}

void File::Close() {
    if (!IsOpen())
        return;
    int fd = static_cast<int>(std::exchange(handle_, kInvalid));
    // Linux releases the descriptor even when close reports an error, so it
    // must not be closed twice.
    if (::close(fd) != 0 && errno != EINTR)
        ThrowInOutError(errno, name_);
}

} // namespace qm::platform

namespace qm::platform {

void CreateFolder(const std::string& path) {
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0777) != 0)
        ThrowInOutError(errno, native);
}

void ForceFolders(const std::string& path) {
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (native.empty() || DirectoryExists(native))
        return;
    const size_t slash = native.rfind('/');
    if (slash != std::string::npos && slash > 0)
        ForceFolders(native.substr(0, slash));
    if (::mkdir(native.c_str(), 0777) != 0 && !(errno == EEXIST && DirectoryExists(native)))
        ThrowInOutError(errno, native);
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) noexcept {
    try {
        if (failIfExists && FileExists(target))
            return false;
        File in = File::Open(source, Access::Read, Share::ReadWrite, Disposition::OpenExisting);
        ReplacementFile out(target);
        struct stat st;
        if (::fstat(static_cast<int>(in.NativeHandle()), &st) == 0)
            ::fchmod(static_cast<int>(out.Stream().NativeHandle()), st.st_mode & 07777);
        char buffer[256 * 1024];
        while (size_t got = in.Read(buffer, sizeof buffer))
            out.Stream().Write(buffer, got);
        out.Commit(/*durable=*/false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace qm::platform
