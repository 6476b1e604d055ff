#include "platform/win32/Wide.h"

#include "platform/SystemError.h"

#include <windows.h>

namespace qm::platform {

namespace {

std::optional<std::string> Encode(UINT codePage, const std::wstring& text) {
    if (text.empty())
        return std::string();
    const int length = static_cast<int>(text.size());
    BOOL lost = FALSE;
    // A code page without a default character (UTF-8, say) takes no flags.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* lostFlag = codePage == CP_UTF8 ? nullptr : &lost;
    const int size =
        ::WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, lostFlag);
    if (size <= 0 || lost)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), size, nullptr,
                          lostFlag);
    return bytes;
}

} // namespace

std::optional<std::wstring> TryWide(const std::string& name) noexcept {
    try {
        if (name.empty())
            return std::wstring();
        const int length = static_cast<int>(name.size());
        const int size =
            ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
        if (size <= 0)
            return std::nullopt;
        std::wstring wide(static_cast<size_t>(size), L'\0');
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), length, wide.data(), size);
        // Some code pages read two byte sequences as one character (the
        // duplicated rows of 932): only the one they write back is its name.
        if (Encode(CP_ACP, wide) != name)
            return std::nullopt;
        return wide;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::wstring Wide(const std::string& name) {
    if (std::optional<std::wstring> wide = TryWide(name))
        return std::move(*wide);
    ThrowInOutError(ERROR_NO_UNICODE_TRANSLATION, name);
}

std::string Ansi(const std::wstring& name) {
    if (std::optional<std::string> bytes = Encode(CP_ACP, name))
        return std::move(*bytes);
    // Named as near as the code page comes, for the message only.
    std::string shown;
    for (wchar_t c : name)
        shown += c < 128 ? static_cast<char>(c) : '?';
    ThrowInOutError(ERROR_NO_UNICODE_TRANSLATION, shown);
}

std::wstring WideText(const std::string& text) {
    const int length = static_cast<int>(text.size());
    std::wstring wide(
        static_cast<size_t>(::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0)),
        L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(),
                          static_cast<int>(wide.size()));
    return wide;
}

std::string AnsiText(const std::wstring& text) {
    const int length = static_cast<int>(text.size());
    std::string bytes(static_cast<size_t>(::WideCharToMultiByte(CP_ACP, 0, text.data(), length,
                                                                nullptr, 0, nullptr, nullptr)),
                      '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, nullptr);
    return bytes;
}

std::optional<std::string> InCodePage(unsigned codePage, const std::wstring& text) {
    return Encode(codePage, text);
}

bool FitsMaxPath(const std::wstring& path, size_t room) {
    return path.size() + room < MAX_PATH;
}

std::wstring ShortForm(const std::wstring& path) {
    std::wstring shortPath(path.size() + 1, L'\0');
    const DWORD n =
        ::GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (n == 0 || n >= shortPath.size())
        return path;
    shortPath.resize(n);
    return shortPath;
}

} // namespace qm::platform
