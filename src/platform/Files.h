// Files and folders. Paths handed in are the launcher's own: `BaseDir` joined
// with list paths, "\" as separator. NativePath turns them into the operating
// system's form at the moment a file is touched; nothing else converts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::platform {

std::string NativePath(const std::string& path);

bool FileExists(const std::string& path); // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);

// Deletes a file if it can; a missing or undeletable file is not an error.
void DeleteFileIfExists(const std::string& path) noexcept;

enum class Access { Read, ReadWrite };
// Which opens of the same file by others are tolerated meanwhile.
enum class Share { None, Read, ReadWrite };
enum class Disposition { OpenExisting, CreateAlways };
enum class SeekOrigin { Begin, Current, End };

// An open file. Every failure raises EInOutError with the system's code and
// the file's name; the handle is closed on destruction in any case.
class File {
public:
    static File Open(const std::string& path, Access access, Share share, Disposition disposition);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Reads up to `count` bytes; 0 only at the end of the file.
    size_t Read(void* buffer, size_t count);
    // Writes all `count` bytes; a short write raises.
    void Write(const void* buffer, size_t count);
    int64_t Seek(int64_t offset, SeekOrigin origin);
    int64_t Size() const;
    // Closes now, raising if the system reports a failure (a delayed write
    // error shows up here).
    void Close();

    const std::string& Name() const { return name_; }
    bool IsOpen() const { return handle_ != kInvalid; }

private:
    using Handle = intptr_t;
    static constexpr Handle kInvalid = -1;
    File(Handle handle, std::string name) : handle_(handle), name_(std::move(name)) {}

    Handle handle_ = kInvalid;
    std::string name_;
};

} // namespace qm::platform
