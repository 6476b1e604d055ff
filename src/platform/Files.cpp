// What the file service does the same way on every system; the system calls
// themselves are in posix/ and win32/.
#include "platform/Files.h"

#include "common/Errors.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace qm::platform {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDriveRoot(const std::string& folder) {
    return folder.size() == 2 && folder[1] == ':';
}

// Six letters and digits that no other thread or process is likely to pick
// at the same moment; CreateNew still refuses a name that is taken.
std::string RandomSuffix() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix(6, '0');
    for (char& c : suffix)
        c = alphabet[generator() % (sizeof alphabet - 1)];
    return suffix;
}

} // namespace

std::string ShownFolder(const std::string& folder) {
    std::string shown = NativePath(folder);
    while (shown.size() > 1 && IsSeparator(shown.back()) && shown[shown.size() - 2] != ':')
        shown.pop_back();
    return shown;
}

bool IsTemporaryName(const std::string& path) {
    const size_t marker = path.rfind(kTemporaryMarker);
    if (marker == std::string::npos || path.size() - marker != 10)
        return false;
    return std::all_of(path.begin() + static_cast<long>(marker) + 4, path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::string File::ReadToEnd() {
    std::string text;
    char buffer[65536];
    while (size_t got = Read(buffer, sizeof buffer))
        text.append(buffer, got);
    return text;
}

void WritePrivateFile(const std::string& path, const std::string& text) {
    std::optional<File> file = File::CreateNew(path, 0600);
    if (!file)
        throw Exception(path + ": a file of that name exists already");
    file->Write(text.data(), text.size());
    file->Sync();
}

std::string ReadWholeFile(const std::string& path) {
    return File::Open(path, Access::Read, Share::ReadWrite, Disposition::OpenExisting).ReadToEnd();
}

std::string ExclusiveLock::ReadHolder(const std::string& path) {
    try {
        File file = File::Open(path, Access::Read, Share::ReadWrite, Disposition::OpenExisting);
        char buffer[256];
        const size_t got = file.Read(buffer, sizeof buffer);
        return std::string(buffer, got);
    } catch (const std::exception&) {
        return {};
    }
}

void ExclusiveLock::WriteHolder(const std::string& text) {
    file_.Truncate(0);
    file_.Write(text.data(), text.size());
}

void ForceFolders(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && IsSeparator(folder.back()))
        folder.pop_back();
    if (folder.empty() || IsDriveRoot(folder) || DirectoryExists(folder))
        return;
    size_t cut = folder.size();
    while (cut > 0 && !IsSeparator(folder[cut - 1]))
        --cut;
    if (cut > 1)
        ForceFolders(folder.substr(0, cut - 1));
    try {
        CreateFolder(folder);
    } catch (const std::exception&) {
        if (!DirectoryExists(folder)) // made meanwhile by someone else: fine
            throw;
    }
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (IsOpen())
            CloseNative(handle_);
        handle_ = std::exchange(other.handle_, kInvalid);
        name_ = std::move(other.name_);
    }
    return *this;
}

File::~File() {
    if (IsOpen())
        CloseNative(handle_);
}

ScannedFile ScannedFile::Open(const std::string& path) {
    return ScannedFile(File::OpenForScan(path));
}

// One buffer per thread, made once: digesting thousands of small files must
// not pay for a fresh one each time.
void ScannedFile::Feed(Consumer consume) {
    constexpr size_t kPiece = 256 * 1024;
    thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    while (size_t got = file_.Read(buffer.get(), kPiece))
        consume(buffer.get(), got);
}

ReplacementFile::ReplacementFile(const std::string& target) : target_(ResolveTarget(target)) {
    const std::optional<uint32_t> mode = CheckTarget(target_);
    for (int attempt = 0; attempt < 100 && !file_.IsOpen(); ++attempt) {
        tempName_ = target_ + kTemporaryMarker + RandomSuffix();
        try {
            if (std::optional<File> created = File::CreateNew(tempName_, mode))
                file_ = std::move(*created);
        } catch (const EInOutError& e) {
            tempName_.clear();
            // Named after the file it was for; the new file is made beside
            // it, so a refusal is its folder's.
            if (IsRefusal(e.ErrorCode()))
                ThrowInOutError(e.ErrorCode(), target_, "its folder is read-only for this user");
            ThrowInOutError(e.ErrorCode(), target_);
        }
    }
    if (!file_.IsOpen()) {
        tempName_.clear();
        throw EInOutError(0, target_, "No temporary name is free");
    }
}

ReplacementFile::~ReplacementFile() {
    if (!committed_ && !tempName_.empty()) {
        file_ = File();
        DeleteFileIfExists(tempName_);
    }
}

void ReplacementFile::Seal(bool durable) {
    if (!file_.IsOpen())
        return;
    try {
        if (durable)
            file_.Sync();
        file_.Close();
    } catch (const EInOutError& e) {
        ThrowInOutError(e.ErrorCode(), target_);
    }
}

void ReplacementFile::Retarget(const std::string& target) {
    const std::string resolved = ResolveTarget(target);
    CheckTarget(resolved);
    target_ = resolved;
}

void ReplacementFile::Commit(bool durable) {
    Seal(durable);
    MoveOver(tempName_, target_, durable, keepSecurity_);
    committed_ = true;
}

void RewriteFile(const std::string& target, const std::string& text) {
    ReplacementFile::CheckTarget(ReplacementFile::ResolveTarget(target));
    try {
        ReplacementFile replacement(target);
        replacement.KeepSecurity();
        replacement.Stream().Write(text.data(), text.size());
        replacement.Commit(/*durable=*/true);
        return;
    } catch (const EInOutError& e) {
        // The folder refuses new files or renames (a system folder, a file
        // mounted on its own): the file itself may still be writable. A
        // full disk is no reason: a crash while the file is rewritten in
        // place would leave it empty.
        if (!IsRefusal(e.ErrorCode()))
            throw;
    }
    File file = File::Open(target, Access::ReadWrite, Share::Read, Disposition::OpenExisting);
    const std::string old = file.ReadToEnd();
    try {
        file.Truncate(0);
        file.Write(text.data(), text.size());
        file.Sync();
    } catch (const EInOutError&) {
        try {
            file.Truncate(0);
            file.Write(old.data(), old.size());
            file.Sync();
        } catch (const EInOutError&) {
        }
        throw;
    }
    file.Close();
}

MappedFile MappedFile::ReadOnly(const File& file) {
    return Map(file, file.Size(), false);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      section_(std::exchange(other.section_, 0)), writable_(other.writable_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        section_ = std::exchange(other.section_, 0);
        writable_ = other.writable_;
    }
    return *this;
}

MappedFile::~MappedFile() {
    Release();
}

} // namespace qm::platform
