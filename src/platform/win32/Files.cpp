#include "platform/Files.h"

#include "platform/SystemError.h"

#include <utility>
#include <windows.h>
#undef CopyFile // ours, not the Windows macro

namespace qm::platform {

namespace {

HANDLE H(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

DWORD ShareMode(Share share) {
    switch (share) {
    case Share::None:
        return 0;
    case Share::Read:
        return FILE_SHARE_READ;
    case Share::ReadWrite:
        break;
    }
    return FILE_SHARE_READ | FILE_SHARE_WRITE;
}

} // namespace

std::string NativePath(const std::string& path) {
    return path;
}

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void DeleteFileIfExists(const std::string& path) noexcept {
    ::DeleteFileA(path.c_str());
}

File File::Open(const std::string& path, Access access, Share share, Disposition disposition) {
    const DWORD desired = access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    HANDLE handle =
        ::CreateFileA(path.c_str(), desired, ShareMode(share), nullptr,
                      disposition == Disposition::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        ThrowLastError(path);
    return File(reinterpret_cast<intptr_t>(handle), path);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (IsOpen())
            ::CloseHandle(H(handle_));
        handle_ = std::exchange(other.handle_, kInvalid);
        name_ = std::move(other.name_);
    }
    return *this;
}

File::~File() {
    if (IsOpen())
        ::CloseHandle(H(handle_));
}

size_t File::Read(void* buffer, size_t count) {
    DWORD got = 0;
    const DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!::ReadFile(H(handle_), buffer, want, &got, nullptr))
        ThrowLastError(name_);
    return got;
}

void File::Write(const void* buffer, size_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        DWORD put = 0;
        const DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        if (!::WriteFile(H(handle_), p, want, &put, nullptr))
            ThrowLastError(name_);
        if (put == 0)
            ThrowInOutError(ERROR_DISK_FULL, name_);
        p += put;
        count -= put;
    }
}

int64_t File::Seek(int64_t offset, SeekOrigin origin) {
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    const DWORD method = origin == SeekOrigin::Begin     ? FILE_BEGIN
                         : origin == SeekOrigin::Current ? FILE_CURRENT
                                                         : FILE_END;
    if (!::SetFilePointerEx(H(handle_), distance, &position, method))
        ThrowLastError(name_);
    return position.QuadPart;
}

int64_t File::Size() const {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(H(handle_), &size))
        ThrowLastError(name_);
    return size.QuadPart;
}

void File::Close() {
    if (!IsOpen())
        return;
    if (!::CloseHandle(H(std::exchange(handle_, kInvalid))))
        ThrowLastError(name_);
}

void CreateFolder(const std::string& path) {
    if (!::CreateDirectoryA(path.c_str(), nullptr))
        ThrowLastError(path);
}

void ForceFolders(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    if (folder.empty() || DirectoryExists(folder) || (folder.size() == 2 && folder[1] == ':'))
        return;
    const size_t cut = folder.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0)
        ForceFolders(folder.substr(0, cut));
    if (!::CreateDirectoryA(folder.c_str(), nullptr) && !DirectoryExists(folder))
        ThrowLastError(folder);
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) noexcept {
    return ::CopyFileA(source.c_str(), target.c_str(), failIfExists ? TRUE : FALSE) != 0;
}

} // namespace qm::platform
