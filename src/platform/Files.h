// Files and folders. Paths handed in are the launcher's own: `BaseDir` joined
// with list paths, "\" as separator. NativePath turns them into the operating
// system's form at the moment a file is touched; nothing else converts.
#pragma once

#include "common/FunctionRef.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

std::string NativePath(const std::string& path);
// A folder as a message names it: the system's form, without the separator
// the launcher's form ends in (a root keeps its own).
std::string ShownFolder(const std::string& folder);

// A path in the standard library's form (for its file system calls and
// libraries that take one), and a name it gave back in the launcher's form.
// On Windows the launcher's bytes are the ANSI code page's, which the
// standard library does not read them in, and a letter the code page lacks
// is written in a form of the launcher's own; a path that is not in that
// form raises EInOutError there.
std::filesystem::path SystemPath(const std::string& path);
std::string LauncherPath(const std::filesystem::path& path);

// Whether two file names name the same file in one folder: exactly on
// Linux, ignoring the case of letters on Windows.
bool SameFileName(const std::string& a, const std::string& b);

// A new file that only its owner may read or write (a secret key), never
// one that exists (raises Exception then, EInOutError on other failures).
void WritePrivateFile(const std::string& path, const std::string& text);
// Whether a file's permissions keep everyone but its owner out.
bool IsPrivateFile(const std::string& path);

// The whole file's content; raises EInOutError when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// A folder that the system named (the current directory, the executable's
// folder) and that paths are built on: NativePath keeps it as it stands at
// the start of a path and converts only what follows. On Linux "\" is an
// ordinary character of a real folder's name. Safe from any thread.
void KeepLiteralFolder(const std::string& folder);

bool FileExists(const std::string& path); // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);

// Deletes a file if it can; a missing or undeletable file is not an error.
void DeleteFileIfExists(const std::string& path) noexcept;

// One folder; raises EInOutError when it cannot be made, also when something
// of that name is already there.
void CreateFolder(const std::string& path);
// The folder and every missing folder above it; raises EInOutError.
void ForceFolders(const std::string& path);

// Deletes a folder with everything in it, if it exists. Links inside are
// removed, never followed. The outcome is not reported.
void DeleteFolder(const std::string& path) noexcept;

// The bytes free for this user on the disk that holds `folder`; -1 when the
// system does not say.
int64_t FreeDiskSpace(const std::string& folder) noexcept;

// Waits until what was written to `files` (and their names: the renames
// that put them in place) is on the disk that holds `folder`. False when
// the system reports a failure. Nothing to do for no files.
bool FlushToDisk(const std::string& folder, const std::vector<std::string>& files) noexcept;

// Makes a folder of the launcher's own hidden where the system hides by an
// attribute (a leading dot hides it elsewhere).
void MarkHidden(const std::string& path) noexcept;

// Who owns a file or folder when it is another user than the one this
// program runs as: by name ("root", "DOMAIN\\user"), or empty when the
// system names no account (Wine's owner of a file another Linux user
// owns). Nothing when it is ours, or when the system does not say.
std::optional<std::string> OtherOwner(const std::string& path) noexcept;

// What tells that a file has not changed since it was last looked at: its
// size, its modification and change times (nanoseconds since 1970; the
// change time moves with every write and every setting of the other time),
// and the file's identity on its disk.
struct FileStamp {
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    uint64_t device = 0;
    uint64_t fileId = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// Nothing when the file cannot be looked at or is no regular file.
std::optional<FileStamp> StampOf(const std::string& path) noexcept;
// The time now, in the clock of the stamps.
int64_t NowNs() noexcept;

// Every regular file below `folder`, in the system's form; links to folders
// are not followed. Stops at nothing: what cannot be read is passed over.
void ForEachFile(const std::string& folder, FunctionRef<void(const std::string& path)> visit);

// Removes the folders below `folder` that hold no file (not `folder` itself).
void RemoveEmptyFolders(const std::string& folder) noexcept;

// Makes `target` another name of the file `existing` (a hard link) where
// the file system allows it, else a copy of it; `target` appears whole or
// not at all. False when neither could be done.
bool LinkOrCopy(const std::string& existing, const std::string& target) noexcept;

// Copies a file's content (and on Linux its permissions) over `target`.
// False when it could not be done; `failIfExists` refuses an existing target.
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) noexcept;

// What every temporary file of the launcher's own carries in its name, after
// the name of the file it will become: "<target>.qm-XXXXXX".
inline constexpr const char* kTemporaryMarker = ".qm-";
// Whether a path names such a file: the marker and six letters or digits,
// which no client file is ever called.
bool IsTemporaryName(const std::string& path);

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
    // A file of the launcher's own that grows across attempts: opened for
    // reading and writing, made when missing, positioned at its end. A link
    // at the name is refused, never followed.
    static File OpenForAppend(const std::string& path);

    File() = default; // not open
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Reads up to `count` bytes; 0 only at the end of the file.
    size_t Read(void* buffer, size_t count);
    // Everything from the position to the end.
    std::string ReadToEnd();
    // Writes all `count` bytes; a short write raises.
    void Write(const void* buffer, size_t count);
    int64_t Seek(int64_t offset, SeekOrigin origin);
    int64_t Size() const;
    // Cuts the file to `size` bytes and moves to its end.
    void Truncate(int64_t size);
    // Waits until what was written is on the disk.
    void Sync();
    // Closes now, raising if the system reports a failure (a delayed write
    // error shows up here).
    void Close();

    const std::string& Name() const { return name_; }
    intptr_t NativeHandle() const { return handle_; }
    bool IsOpen() const { return handle_ != kInvalid; }

private:
    friend class ScannedFile;
    friend class ReplacementFile;
    friend class ExclusiveLock;
    friend void WritePrivateFile(const std::string& path, const std::string& text);
    using Handle = intptr_t;
    static constexpr Handle kInvalid = -1;
    File(Handle handle, std::string name) : handle_(handle), name_(std::move(name)) {}

    static void CloseNative(Handle handle) noexcept;
    // A file that others may read and write while it is read from start to
    // end; raises EInOutError when it cannot be opened.
    static File OpenForScan(const std::string& path);
    // A new file under a name that must not exist yet (never through an
    // existing name or link); nothing when the name is taken. `mode` is
    // the permission bits to give it where the system has them.
    static std::optional<File> CreateNew(const std::string& path, std::optional<uint32_t> mode);

    Handle handle_ = kInvalid;
    std::string name_;
};

// A lock on a file that one process at a time holds, released with the
// object or when the process ends, however it ends.
class ExclusiveLock {
public:
    // Nothing when another process holds it. Raises EInOutError when the
    // lock file cannot be opened or made (a folder this user may not write):
    // that is no other holder, and must not be taken for one.
    static std::optional<ExclusiveLock> TryAcquire(const std::string& path);
    ExclusiveLock(ExclusiveLock&& other) noexcept = default;
    ExclusiveLock& operator=(ExclusiveLock&&) = delete;
    ~ExclusiveLock();
    // What the holder wrote into the lock file (a process id, say).
    static std::string ReadHolder(const std::string& path);
    void WriteHolder(const std::string& text);

private:
    explicit ExclusiveLock(File file) : file_(std::move(file)) {}
    File file_;
};

// A whole file read from its first byte to its last, in pieces, with others
// free to read and write it meanwhile. Read, not mapped: mapping a large
// file costs more in page-table work than copying its pages does.
class ScannedFile {
public:
    using Consumer = FunctionRef<void(const uint8_t* data, size_t length)>;

    // Raises EInOutError when the file cannot be opened.
    static ScannedFile Open(const std::string& path);

    // Hands the whole content to `consume`, first byte to last, in pieces.
    // Raises EInOutError when the content could not be read to its end.
    void Feed(Consumer consume);

private:
    explicit ScannedFile(File file) : file_(std::move(file)) {}
    File file_;
};

// A new file that takes the place of `target` only when committed, so that a
// failure part-way (an error, a crash, a full disk) never leaves a torn
// target. Without Commit the new file is removed and the target untouched.
// The new file is made beside the target, under a fresh name of its own.
class ReplacementFile {
public:
    // Raises EInOutError naming the target when it could not be replaced: a
    // read-only target or folder, a folder in its place, a missing folder;
    // its words say which ("the file is read-only", "its folder is
    // read-only for this user").
    explicit ReplacementFile(const std::string& target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    File& Stream() { return file_; }
    const std::string& Target() const { return target_; }
    // Closes the new file, whole, without putting it in place yet: many
    // can wait so, each holding no handle, to go in place all at once.
    // `durable` also waits until the content is on disk, for files that
    // nothing could rebuild after a crash.
    void Seal(bool durable);
    // Puts the new file in the target's place (sealing it first if need
    // be), keeping the target's permissions.
    void Commit(bool durable);
    // Another target in the same folder, for content named after its digest,
    // which is known only once it is written.
    void Retarget(const std::string& target);
    // Makes the new file take over the rest of what guards the target too:
    // its owner and group where the system lets us, its security
    // descriptor on Windows. For system files (the hosts file).
    void KeepSecurity() { keepSecurity_ = true; }

private:
    friend void RewriteFile(const std::string& target, const std::string& text);
    // The file that is really replaced (a link's own file on Linux).
    static std::string ResolveTarget(const std::string& target);
    // Raises when the target may not be replaced; the permission bits the
    // new file takes over from an existing target.
    static std::optional<uint32_t> CheckTarget(const std::string& target);
    static void MoveOver(const std::string& from, const std::string& to, bool durable,
                         bool keepSecurity);

    std::string target_;
    std::string tempName_;
    File file_;
    bool committed_ = false;
    bool keepSecurity_ = false;
};

// A file's bytes in this process's memory, paged in from the file and out
// to it by the system, so that a large file is used whole without a buffer
// of it. The file must stay open (and unchanged by others) while mapped.
class MappedFile {
public:
    // The whole of `file` (opened for reading), read only. An empty file
    // maps to no bytes.
    static MappedFile ReadOnly(const File& file);
    // `file` (opened for reading and writing) made `size` bytes long, its
    // room taken on the disk before a byte is written (a full disk raises
    // here, never as a fault while writing), and mapped for writing.
    static MappedFile Writable(File& file, int64_t size);

    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // Unmaps; what was written goes to the file (the system's cache of it).
    ~MappedFile();

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    static MappedFile Map(const File& file, int64_t size, bool writable);
    void Release() noexcept;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    intptr_t section_ = 0; // the mapping object, where the system has one
    bool writable_ = false;
};

// Makes `text` the whole content of a system file that the user may be
// allowed to write although its folder is not theirs (the hosts file): a
// ReplacementFile that keeps the file's security where the folder allows
// one, else the file itself rewritten in place (cut, written, flushed),
// which keeps its permissions and security as they are. A read-only file is
// refused either way, whoever runs us. In place, a failure
// part-way puts the old content back if it can. Raises EInOutError when the
// file can be written neither way.
void RewriteFile(const std::string& target, const std::string& text);

} // namespace qm::platform
