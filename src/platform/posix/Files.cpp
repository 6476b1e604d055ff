#include "platform/Files.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace qm::platform {

namespace {

// Folders with a "\\" in their real name; almost always none, so the common
// path costs one atomic load.
std::atomic<bool> anyLiteral{false};
std::mutex literalLock;
std::vector<std::string>& LiteralFolders() {
    static std::vector<std::string> folders;
    return folders;
}

// How much of `path` is a literal folder's name, followed by a separator
// or the end.
size_t LiteralPrefix(const std::string& path) {
    if (!anyLiteral.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> hold(literalLock);
    size_t longest = 0;
    for (const std::string& folder : LiteralFolders())
        if (folder.size() > longest && path.compare(0, folder.size(), folder) == 0 &&
            (path.size() == folder.size() || path[folder.size()] == '\\' ||
             path[folder.size()] == '/'))
            longest = folder.size();
    return longest;
}

} // namespace

void KeepLiteralFolder(const std::string& folder) {
    if (folder.find('\\') == std::string::npos)
        return;
    std::lock_guard<std::mutex> hold(literalLock);
    std::vector<std::string>& folders = LiteralFolders();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
    anyLiteral.store(true, std::memory_order_release);
}

std::string NativePath(const std::string& path) {
    std::string native = path;
    for (size_t i = LiteralPrefix(path); i < native.size(); ++i)
        if (native[i] == '\\')
            native[i] = '/';
    return native;
}

std::filesystem::path SystemPath(const std::string& path) {
    return std::filesystem::path(NativePath(path));
}

std::string LauncherPath(const std::filesystem::path& path) {
    return path.string();
}

void ForEachFile(const std::string& folder, FunctionRef<void(const std::string& path)> visit) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(SystemPath(folder),
                                        fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && !it->is_symlink(kind))
            visit(LauncherPath(it->path()));
    }
}

void RemoveEmptyFolders(const std::string& folder) noexcept {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> folders;
    fs::recursive_directory_iterator it(SystemPath(folder),
                                        fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code kind;
        if (it->is_directory(kind) && !it->is_symlink(kind))
            folders.push_back(it->path());
    }
    // The deepest first: a folder that held only empty folders goes too.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        std::error_code ignored;
        if (fs::is_empty(*f, ignored))
            fs::remove(*f, ignored);
    }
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

void CreateFolder(const std::string& path) {
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0777) != 0)
        ThrowInOutError(errno, native);
}

void DeleteFolder(const std::string& path) noexcept {
    const std::string native = NativePath(path);
    if (!DirectoryExists(native))
        return;
    std::error_code ignored;
    // remove_all removes a link itself and never what it points to.
    std::filesystem::remove_all(native, ignored);
}

int64_t FreeDiskSpace(const std::string& folder) noexcept {
    struct statvfs st;
    if (::statvfs(NativePath(folder).c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

namespace {

// Flushes what was written to the file or folder; one that is gone has
// nothing left to flush.
bool FlushOne(const std::string& path, int flags) noexcept {
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return errno == ENOENT;
    const bool done = ::fsync(fd) == 0;
    ::close(fd);
    return done;
}

// Up to this many files, each one and the folders of their renames are
// flushed alone: a flush of the whole file system also waits for whatever
// else the machine has written (a build, a download in a browser), 0.14 s
// of a repair of two files here. Past it, the one call beats a call a file.
constexpr size_t kFilesFlushedAlone = 64;

} // namespace

bool FlushToDisk(const std::string& folder, const std::vector<std::string>& files) noexcept {
    if (files.empty())
        return true;
    if (files.size() <= kFilesFlushedAlone) {
        bool done = true;
        std::vector<std::string> folders;
        for (const std::string& file : files) {
            done = FlushOne(file, 0) && done;
            const std::string parent = SystemPath(file).parent_path().string();
            if (std::find(folders.begin(), folders.end(), parent) == folders.end())
                folders.push_back(parent);
        }
        for (const std::string& parent : folders)
            done = FlushOne(parent.empty() ? "." : parent, O_DIRECTORY) && done;
        return done;
    }
    const int fd = ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::syncfs(fd) == 0;
    ::close(fd);
    return done;
}

void MarkHidden(const std::string& /*path*/) noexcept {}

std::optional<std::string> OtherOwner(const std::string& path) noexcept {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0 || st.st_uid == ::geteuid())
        return std::nullopt;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return std::string(found->pw_name);
    return "user " + std::to_string(st.st_uid);
}

std::optional<FileStamp> StampOf(const std::string& path) noexcept {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.size = st.st_size;
    stamp.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.fileId = static_cast<uint64_t>(st.st_ino);
    return stamp;
}

int64_t NowNs() noexcept {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// flock belongs to the open file: it goes when the file is closed, and
// with the process when it dies, so a crash never leaves it held.
std::optional<ExclusiveLock> ExclusiveLock::TryAcquire(const std::string& path) {
    File file = File::OpenForAppend(path);
    if (::flock(static_cast<int>(file.NativeHandle()), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        ThrowInOutError(errno, file.Name());
    }
    return ExclusiveLock(std::move(file));
}

ExclusiveLock::~ExclusiveLock() = default;

bool LinkOrCopy(const std::string& existing, const std::string& target) noexcept {
    const std::string temp = target + kTemporaryMarker + "link00";
    ::unlink(NativePath(temp).c_str());
    if (::link(NativePath(existing).c_str(), NativePath(temp).c_str()) == 0) {
        if (::rename(NativePath(temp).c_str(), NativePath(target).c_str()) == 0)
            return true;
        ::unlink(NativePath(temp).c_str());
        return false;
    }
    return CopyFile(existing, target, false);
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

File File::OpenForAppend(const std::string& path) {
    const std::string native = NativePath(path);
    int fd;
    do
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowInOutError(errno, native);
    File file(fd, native);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        ThrowInOutError(EINVAL, native);
    file.Seek(0, SeekOrigin::End);
    return file;
}

File File::OpenForScan(const std::string& path) {
    File file = Open(path, Access::Read, Share::ReadWrite, Disposition::OpenExisting);
    ::posix_fadvise(static_cast<int>(file.handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

// O_EXCL with O_CREAT never follows a link planted at the name. The mode is
// 0666 unless the target's own is given, and the process's umask applies
// in the kernel: the umask itself is never read or changed (that would race
// with every other thread creating files).
std::optional<File> File::CreateNew(const std::string& path, std::optional<uint32_t> mode) {
    const std::string native = NativePath(path);
    int fd;
    do
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST)
            return std::nullopt;
        ThrowInOutError(errno, native);
    }
    File file(fd, native);
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
        const int code = errno;
        file = File();
        ::unlink(native.c_str());
        ThrowInOutError(code, native);
    }
    return file;
}

void File::CloseNative(Handle handle) noexcept {
    ::close(static_cast<int>(handle));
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

void File::Truncate(int64_t size) {
    if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0)
        ThrowInOutError(errno, name_);
    Seek(0, SeekOrigin::End);
}

void File::Sync() {
    if (::fsync(static_cast<int>(handle_)) != 0)
        ThrowInOutError(errno, name_);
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

// The real file behind a symbolic link, so that the rename replaces the file
// and not the link.
std::string ReplacementFile::ResolveTarget(const std::string& target) {
    const std::string native = NativePath(target);
    char resolved[PATH_MAX];
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(native.c_str(), resolved) != nullptr)
        return resolved;
    return native;
}

std::optional<uint32_t> ReplacementFile::CheckTarget(const std::string& target) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        ThrowInOutError(EISDIR, target);
    // A read-only file stays as it is, as on Windows, even for a user (root)
    // whom the system would let replace it.
    if (!(st.st_mode & S_IWUSR) || ::access(target.c_str(), W_OK) != 0)
        ThrowInOutError(EACCES, target, "the file is read-only");
    return st.st_mode & 07777;
}

void ReplacementFile::MoveOver(const std::string& from, const std::string& to, bool /*durable*/,
                               bool keepSecurity) {
    struct stat st;
    // Only root may give a file away; anyone else keeps the file as theirs.
    if (keepSecurity && ::stat(to.c_str(), &st) == 0 &&
        ::chown(from.c_str(), st.st_uid, st.st_gid) == 0)
        ::chmod(from.c_str(), st.st_mode & 07777); // chown clears set-id bits
    if (::rename(from.c_str(), to.c_str()) != 0)
        ThrowInOutError(errno, to);
}

bool SameFileName(const std::string& a, const std::string& b) {
    return a == b;
}

bool IsPrivateFile(const std::string& path) {
    struct stat info;
    return ::stat(NativePath(path).c_str(), &info) == 0 && (info.st_mode & 077) == 0;
}

MappedFile MappedFile::Map(const File& file, int64_t size, bool writable) {
    MappedFile mapped;
    if (size == 0)
        return mapped;
    void* data =
        ::mmap(nullptr, static_cast<size_t>(size), writable ? PROT_READ | PROT_WRITE : PROT_READ,
               MAP_SHARED, static_cast<int>(file.NativeHandle()), 0);
    if (data == MAP_FAILED)
        ThrowInOutError(errno, file.Name());
    // Gone through once, front to back: the system may read ahead and drop
    // behind.
    ::madvise(data, static_cast<size_t>(size), MADV_SEQUENTIAL);
    mapped.data_ = static_cast<uint8_t*>(data);
    mapped.size_ = static_cast<size_t>(size);
    mapped.writable_ = writable;
    return mapped;
}

MappedFile MappedFile::Writable(File& file, int64_t size) {
    const int fd = static_cast<int>(file.NativeHandle());
    if (::ftruncate(fd, 0) != 0)
        ThrowInOutError(errno, file.Name());
    // A page that the disk has no room for would kill the process when it
    // is written through the mapping: the room is taken first.
    if (size > 0)
        if (const int code = ::posix_fallocate(fd, 0, static_cast<off_t>(size)); code != 0)
            ThrowInOutError(code, file.Name());
    return Map(file, size, true);
}

void MappedFile::Release() noexcept {
    if (data_)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

} // namespace qm::platform
