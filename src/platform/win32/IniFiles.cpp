// The Windows profile functions. Each write is made on a scratch copy of
// the file, whose result then replaces the file through a new file beside
// it (or, only where the folder refuses new files, the file rewritten in
// place), so a crash or a full disk never leaves it torn. The profile
// functions are still bound to MAX_PATH characters: a file whose path is
// longer is read through a scratch copy too, in the user's temporary folder.
#include "platform/IniFiles.h"

#include "common/Errors.h"
#include "platform/Files.h"
#include "platform/SystemError.h"
#include "platform/win32/ScopedHandle.h"
#include "platform/win32/Wide.h"

#include <optional>
#include <vector>
#include <windows.h>
#undef WriteProfileString // ours, not the Windows macro

namespace qm::platform {

namespace {

// A copy of the file's content that the profile functions can take, gone
// with the object. The user's temporary folder first (a short path), else
// beside the file itself.
class Scratch {
public:
    static std::optional<Scratch> Make(const std::wstring& besideFolder, const std::string& text) {
        std::vector<wchar_t> folder(MAX_PATH + 1);
        const DWORD n = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
        std::vector<std::wstring> candidates;
        if (n > 0 && n < folder.size())
            candidates.emplace_back(folder.data(), n);
        candidates.push_back(besideFolder);
        for (const std::wstring& where : candidates) {
            wchar_t name[MAX_PATH + 1] = {};
            // GetTempFileNameW writes up to MAX_PATH characters: only a
            // folder that leaves room for its name is handed to it.
            if (!FitsMaxPath(where, 14) || !::GetTempFileNameW(where.c_str(), L"qm", 0, name))
                continue;
            Scratch scratch(name);
            if (scratch.Write(text))
                return scratch;
        }
        return std::nullopt;
    }
    Scratch(Scratch&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    Scratch& operator=(Scratch&&) = delete;
    ~Scratch() {
        if (!path_.empty())
            ::DeleteFileW(path_.c_str());
    }
    const std::wstring& Path() const { return path_; }

    std::optional<std::string> Read() const {
        FileHandle file(::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen())
            return std::nullopt;
        std::string text;
        char buffer[16384];
        DWORD got = 0;
        while (::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        return got == 0 ? std::optional(text) : std::nullopt;
    }

private:
    explicit Scratch(std::wstring path) : path_(std::move(path)) {}
    bool Write(const std::string& text) const {
        FileHandle file(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY, nullptr));
        DWORD put = 0;
        return file.IsOpen() &&
               (text.empty() || (::WriteFile(file.Get(), text.data(),
                                             static_cast<DWORD>(text.size()), &put, nullptr) &&
                                 put == text.size()));
    }
    std::wstring path_;
};

std::wstring FolderOf(const std::wstring& file) {
    const size_t cut = file.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring(L".") : file.substr(0, cut);
}

std::string ReadThrough(const std::wstring& file, const std::string& section,
                        const std::string& key, const std::string& defaultValue) {
    std::vector<wchar_t> buffer(kProfileBufferSize);
    const DWORD n = ::GetPrivateProfileStringW(WideText(section).c_str(), WideText(key).c_str(),
                                               WideText(defaultValue).c_str(), buffer.data(),
                                               static_cast<DWORD>(buffer.size()), file.c_str());
    std::string value = AnsiText(std::wstring(buffer.data(), n));
    if (value.size() > kProfileBufferSize - 1)
        value.resize(kProfileBufferSize - 1);
    return value;
}

} // namespace

std::string ReadProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key, const std::string& defaultValue) {
    const std::optional<std::wstring> file = TryWide(fileName);
    if (!file)
        return defaultValue;
    if (FitsMaxPath(*file))
        return ReadThrough(*file, section, key, defaultValue);
    std::optional<std::string> text;
    try {
        text = ReadWholeFile(fileName);
    } catch (const EInOutError&) {
        return defaultValue; // as the profile functions read a missing file
    }
    const std::optional<Scratch> scratch = Scratch::Make(FolderOf(*file), *text);
    return scratch ? ReadThrough(scratch->Path(), section, key, defaultValue) : defaultValue;
}

void WriteProfileString(const std::string& fileName, const std::string& section,
                        const std::string& key, const std::string& value) {
    const std::optional<std::wstring> file = TryWide(fileName);
    const std::optional<std::wstring> wideValue = TryWide(value);
    if (!file || !wideValue)
        throw EIniFileException(fileName);
    const DWORD attributes = ::GetFileAttributesW(file->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        throw EIniFileException(fileName);
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    std::string text;
    try {
        if (existed)
            text = ReadWholeFile(fileName);
    } catch (const EInOutError&) {
        throw EIniFileException(fileName);
    }
    std::optional<Scratch> scratch = Scratch::Make(FolderOf(*file), text);
    if (!scratch || !::WritePrivateProfileStringW(WideText(section).c_str(), WideText(key).c_str(),
                                                  wideValue->c_str(), scratch->Path().c_str()))
        throw EIniFileException(fileName);
    // Flushes the function's cache of the file; always reports FALSE.
    ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, scratch->Path().c_str());
    const std::optional<std::string> edited = scratch->Read();
    if (!edited)
        throw EIniFileException(fileName);
    try {
        ReplacementFile replacement(fileName);
        replacement.Stream().Write(edited->data(), edited->size());
        replacement.Commit(/*durable=*/true);
        return;
    } catch (const EInOutError& e) {
        // Only a folder that refuses the new file is a reason to write the
        // file in place; a full disk is not (a crash meanwhile would leave
        // it empty).
        if (!existed || !IsRefusal(e.ErrorCode()))
            throw EIniFileException(fileName);
    }
    try {
        RewriteFile(fileName, *edited);
    } catch (const EInOutError&) {
        throw EIniFileException(fileName);
    }
}

} // namespace qm::platform
