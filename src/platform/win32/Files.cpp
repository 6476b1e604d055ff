#include "platform/Files.h"

#include "platform/SystemError.h"
#include "platform/win32/ScopedHandle.h"
#include "platform/win32/Wide.h"

#include <filesystem>
#include <utility>
#include <vector>

// windows.h first: the other headers of the platform build on it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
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

// Reads and writes of more than this are split: the calls take 32-bit counts.
constexpr size_t kLargestTransfer = 0x40000000;

DWORD Chunk(size_t count) {
    return static_cast<DWORD>(count > kLargestTransfer ? kLargestTransfer : count);
}

} // namespace

void KeepLiteralFolder(const std::string& /*folder*/) {}

std::string NativePath(const std::string& path) {
    return path;
}

std::filesystem::path SystemPath(const std::string& path) {
    return std::filesystem::path(Wide(path));
}

std::string LauncherPath(const std::filesystem::path& path) {
    return LauncherForm(path.native());
}

namespace {

// What the system says of a name; nothing where there is nothing, or where
// the name cannot be one.
DWORD AttributesOf(const std::string& path) noexcept {
    const std::optional<std::wstring> wide = TryWide(path);
    return wide ? ::GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
}

// What one folder holds, without its links (reparse points), which are
// never followed, and without names that the launcher's form cannot hold:
// no file of the launcher's or the list's making bears one. (The standard
// library's walk takes no path longer than MAX_PATH here.)
void ForEachEntry(
    const std::wstring& folder, const std::string& named,
    FunctionRef<void(const std::wstring& wide, const std::string& name, bool isFolder)> visit) {
    WIN32_FIND_DATAW entry;
    FindHandle find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0));
    if (!find.IsOpen())
        return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L".." ||
            (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const std::optional<std::string> ansi = InCodePage(CP_ACP, name);
        if (ansi)
            visit(folder + L"\\" + name, named + "\\" + *ansi,
                  (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (::FindNextFileW(find.Get(), &entry));
}

std::string WithoutTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

void VisitFiles(const std::wstring& folder, const std::string& named,
                FunctionRef<void(const std::string& path)> visit) {
    ForEachEntry(folder, named,
                 [&](const std::wstring& wide, const std::string& name, bool isFolder) {
                     if (isFolder)
                         VisitFiles(wide, name, visit);
                     else
                         visit(name);
                 });
}

void RemoveEmptyBelow(const std::wstring& folder) {
    ForEachEntry(folder, "", [](const std::wstring& wide, const std::string&, bool isFolder) {
        if (!isFolder)
            return;
        RemoveEmptyBelow(wide);
        ::RemoveDirectoryW(wide.c_str()); // refused while anything is left in it
    });
}

} // namespace

void ForEachFile(const std::string& folder, FunctionRef<void(const std::string& path)> visit) {
    const std::string top = WithoutTrailingSeparator(folder);
    if (const std::optional<std::wstring> wide = TryWide(top))
        VisitFiles(*wide, top, visit);
}

void RemoveEmptyFolders(const std::string& folder) noexcept {
    try {
        if (const std::optional<std::wstring> wide = TryWide(WithoutTrailingSeparator(folder)))
            RemoveEmptyBelow(*wide);
    } catch (const std::exception&) {
    }
}

bool FileExists(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void DeleteFileIfExists(const std::string& path) noexcept {
    if (const std::optional<std::wstring> wide = TryWide(path))
        ::DeleteFileW(wide->c_str());
}

void CreateFolder(const std::string& path) {
    if (!::CreateDirectoryW(Wide(path).c_str(), nullptr))
        ThrowLastError(path);
}

void DeleteFolder(const std::string& path) noexcept {
    const std::optional<std::wstring> wide = TryWide(path);
    if (!wide || !DirectoryExists(path))
        return;
    std::wstring from = *wide;
    from.push_back(L'\0'); // a list of one name, ended by two zeros
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.pTo = nullptr;
    operation.fFlags = 0x14; // FOF_SILENT | FOF_NOCONFIRMATION: deleted for good
    ::SHFileOperationW(&operation);
}

int64_t FreeDiskSpace(const std::string& folder) noexcept {
    ULARGE_INTEGER available{};
    const std::optional<std::wstring> wide = TryWide(folder);
    if (!wide || !::GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<int64_t>(available.QuadPart);
}

// Each file flushed on its own (a whole volume can be flushed only by an
// administrator); NTFS writes a file's name with its metadata. A file that
// cannot be opened for it (read-only, gone since) is passed over: only a
// flush that fails is a failure.
bool FlushToDisk(const std::string& /*folder*/, const std::vector<std::string>& files) noexcept {
    bool done = true;
    for (const std::string& file : files) {
        const std::optional<std::wstring> wide = TryWide(file);
        if (!wide)
            continue;
        HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        done = ::FlushFileBuffers(handle) && done;
        ::CloseHandle(handle);
    }
    return done;
}

namespace {

// The user this process runs as, in the process's own token.
std::vector<BYTE> TokenUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    FileHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !::GetTokenInformation(token, ::TokenUser, user.data(), size, &size))
        return {};
    return user;
}

} // namespace

// An administrator's elevated run makes files owned by the Administrators
// group, not by the administrator: another owner all the same, for the
// player who runs the launcher without elevation.
std::optional<std::string> OtherOwner(const std::string& path) noexcept {
    const std::optional<std::wstring> wide = TryWide(path);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!wide ||
        ::GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    struct Freed {
        PSECURITY_DESCRIPTOR descriptor;
        ~Freed() { ::LocalFree(descriptor); }
    } freed{descriptor};
    const std::vector<BYTE> user = TokenUser();
    if (!owner || user.empty() ||
        ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid))
        return std::nullopt;
    // Wine gives every file of another Linux user to the anonymous logon.
    if (::IsWellKnownSid(owner, WinAnonymousSid))
        return std::string();
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, owner, name, &nameSize, domain, &domainSize, &use)) {
        const std::wstring account =
            domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
        if (const std::optional<std::string> ansi = InCodePage(CP_ACP, account))
            return *ansi;
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(owner, &text))
        return std::string();
    const std::optional<std::string> sid = InCodePage(CP_ACP, text);
    ::LocalFree(text);
    return sid.value_or(std::string());
}

void MarkHidden(const std::string& path) noexcept {
    const std::optional<std::wstring> wide = TryWide(path);
    const DWORD attributes = wide ? ::GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(wide->c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

namespace {

// FILETIME counts 100 ns from 1601; the stamps count ns from 1970.
int64_t UnixNs(int64_t fileTime) {
    return (fileTime - 116444736000000000ll) * 100;
}

} // namespace

std::optional<FileStamp> StampOf(const std::string& path) noexcept {
    const std::optional<std::wstring> wide = TryWide(path);
    if (!wide)
        return std::nullopt;
    HANDLE handle = ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    struct Closer {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } closer{handle};
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
    stamp.modifiedNs = UnixNs(basic.LastWriteTime.QuadPart);
    stamp.changedNs = UnixNs(basic.ChangeTime.QuadPart);
    stamp.device = info.dwVolumeSerialNumber;
    stamp.fileId = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return stamp;
}

int64_t NowNs() noexcept {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return UnixNs(static_cast<int64_t>(uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime));
}

// No other process may open the lock file while it is held; the system
// closes it with a process that dies.
std::optional<ExclusiveLock> ExclusiveLock::TryAcquire(const std::string& path) {
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            return std::nullopt;
        ThrowInOutError(static_cast<int>(code), path);
    }
    return ExclusiveLock(File(reinterpret_cast<intptr_t>(handle), path));
}

ExclusiveLock::~ExclusiveLock() = default;

bool LinkOrCopy(const std::string& existing, const std::string& target) noexcept {
    const std::optional<std::wstring> from = TryWide(existing), to = TryWide(target);
    const std::optional<std::wstring> temp = TryWide(target + kTemporaryMarker + "link00");
    if (!from || !to || !temp)
        return false;
    ::DeleteFileW(temp->c_str());
    if (::CreateHardLinkW(temp->c_str(), from->c_str(), nullptr)) {
        if (::MoveFileExW(temp->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        ::DeleteFileW(temp->c_str());
        return false;
    }
    return CopyFile(existing, target, false);
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) noexcept {
    const std::optional<std::wstring> from = TryWide(source), to = TryWide(target);
    return from && to && ::CopyFileW(from->c_str(), to->c_str(), failIfExists ? TRUE : FALSE) != 0;
}

File File::Open(const std::string& path, Access access, Share share, Disposition disposition) {
    const DWORD desired = access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    HANDLE handle =
        ::CreateFileW(Wide(path).c_str(), desired, ShareMode(share), nullptr,
                      disposition == Disposition::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        ThrowLastError(path);
    return File(reinterpret_cast<intptr_t>(handle), path);
}

File File::OpenForAppend(const std::string& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is opened as itself,
    // and then refused below, never followed.
    HANDLE handle =
        ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        ThrowLastError(path);
    File file(reinterpret_cast<intptr_t>(handle), path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        ThrowInOutError(ERROR_ACCESS_DENIED, path);
    file.Seek(0, SeekOrigin::End);
    return file;
}

File File::OpenForScan(const std::string& path) {
    HANDLE handle =
        ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        ThrowLastError(path);
    return File(reinterpret_cast<intptr_t>(handle), path);
}

// CREATE_NEW fails on any existing name, a link included.
std::optional<File> File::CreateNew(const std::string& path, std::optional<uint32_t> /*mode*/) {
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return std::nullopt;
        ThrowInOutError(static_cast<int>(code), path);
    }
    return File(reinterpret_cast<intptr_t>(handle), path);
}

void File::CloseNative(Handle handle) noexcept {
    ::CloseHandle(H(handle));
}

size_t File::Read(void* buffer, size_t count) {
    DWORD got = 0;
    if (!::ReadFile(H(handle_), buffer, Chunk(count), &got, nullptr))
        ThrowLastError(name_);
    return got;
}

void File::Write(const void* buffer, size_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        DWORD put = 0;
        if (!::WriteFile(H(handle_), p, Chunk(count), &put, nullptr))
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

void File::Truncate(int64_t size) {
    Seek(size, SeekOrigin::Begin);
    if (!::SetEndOfFile(H(handle_)))
        ThrowLastError(name_);
}

void File::Sync() {
    if (!::FlushFileBuffers(H(handle_)))
        ThrowLastError(name_);
}

void File::Close() {
    if (!IsOpen())
        return;
    if (!::CloseHandle(H(std::exchange(handle_, kInvalid))))
        ThrowLastError(name_);
}

std::string ReplacementFile::ResolveTarget(const std::string& target) {
    return target;
}

std::optional<uint32_t> ReplacementFile::CheckTarget(const std::string& target) {
    const DWORD attributes = ::GetFileAttributesW(Wide(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        ThrowInOutError(ERROR_ACCESS_DENIED, target);
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ThrowInOutError(ERROR_ACCESS_DENIED, target, "the file is read-only");
    return std::nullopt;
}

namespace {

// A rename over a file that another program holds open (without sharing
// its deletion, or mapped as a running program) is refused as "access
// denied", like one the user has no right to: an open for writing and
// deleting, which changes nothing, tells the two apart.
[[noreturn]] void ThrowReplaceRefused(DWORD code, const std::wstring& target,
                                      const std::string& name) {
    if (code == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            ThrowInOutError(static_cast<int>(code), name, "the file is read-only");
        FileHandle probe(::CreateFileW(target.c_str(), DELETE | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.IsOpen() && ::GetLastError() == ERROR_SHARING_VIOLATION)
            ThrowInOutError(ERROR_SHARING_VIOLATION, name);
    }
    ThrowInOutError(static_cast<int>(code), name);
}

} // namespace

// ReplaceFileA gives the new file the old one's security descriptor,
// attributes and creation time; a rename would leave it with what the folder
// hands down.
void ReplacementFile::MoveOver(const std::string& from, const std::string& to, bool durable,
                               bool keepSecurity) {
    const std::wstring source = Wide(from), target = Wide(to);
    if (keepSecurity && ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (::ReplaceFileW(target.c_str(), source.c_str(), nullptr, 0, nullptr, nullptr))
            return;
        // Without a backup name, this failure has removed the old file
        // already: the new one still has to take its place.
        const DWORD code = ::GetLastError();
        if (code != ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
            ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
            ThrowInOutError(static_cast<int>(code), to);
    }
    if (!::MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)))
        ThrowReplaceRefused(::GetLastError(), target, to);
}

bool SameFileName(const std::string& a, const std::string& b) {
    return ::lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// Windows keeps a file private by its access list, which the folder hands
// down; the publisher, which keeps secret keys, is built for Linux only.
bool IsPrivateFile(const std::string& path) {
    return AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

MappedFile MappedFile::Map(const File& file, int64_t size, bool writable) {
    MappedFile mapped;
    if (size == 0)
        return mapped;
    HANDLE section = ::CreateFileMappingW(reinterpret_cast<HANDLE>(file.NativeHandle()), nullptr,
                                          writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
    if (!section)
        ThrowLastError(file.Name());
    void* data = ::MapViewOfFile(section, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
    if (!data) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(section);
        ThrowInOutError(static_cast<int>(code), file.Name());
    }
    mapped.data_ = static_cast<uint8_t*>(data);
    mapped.size_ = static_cast<size_t>(size);
    mapped.section_ = reinterpret_cast<intptr_t>(section);
    mapped.writable_ = writable;
    return mapped;
}

MappedFile MappedFile::Writable(File& file, int64_t size) {
    // Setting the end takes the room on the disk (the file is not sparse):
    // a full disk raises here, not as a fault while the view is written.
    file.Truncate(size);
    return Map(file, size, true);
}

void MappedFile::Release() noexcept {
    if (data_) {
        // The view's pages go to the file before the view does, so that the
        // file's own flush (FlushFileBuffers) finds them.
        if (writable_)
            ::FlushViewOfFile(data_, 0);
        ::UnmapViewOfFile(data_);
    }
    if (section_)
        ::CloseHandle(reinterpret_cast<HANDLE>(section_));
    data_ = nullptr;
    size_ = 0;
    section_ = 0;
}

} // namespace qm::platform
