#include "platform/win32/Wide.h"

#include "platform/SystemError.h"

#include <cstdio>
#include <utility>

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

constexpr char32_t kLastCodePoint = 0x10FFFF;

// The code point that a letter written in the launcher's form at `at`
// stands for, and the length of its writing; nothing where none stands.
template <typename Char>
std::optional<std::pair<char32_t, size_t>> LetterAt(const std::basic_string<Char>& text,
                                                    size_t at) {
    if (text.size() - at < 8 || text[at] != '<' || text[at + 1] != 'U' || text[at + 2] != '+')
        return std::nullopt;
    char32_t code = 0;
    size_t end = at + 3;
    for (; end < text.size() && end - at < 9; ++end) {
        const Char c = text[end];
        if (c >= '0' && c <= '9')
            code = code * 16 + static_cast<char32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            code = code * 16 + static_cast<char32_t>(c - 'A' + 10);
        else
            break;
    }
    if (end - at < 7 || end >= text.size() || text[end] != '>' || code > kLastCodePoint)
        return std::nullopt;
    return std::pair(code, end + 1 - at);
}

void AppendCodePoint(std::wstring& text, char32_t code) {
    if (code < 0x10000) {
        text += static_cast<wchar_t>(code);
        return;
    }
    code -= 0x10000;
    text += static_cast<wchar_t>(0xD800 + (code >> 10));
    text += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
}

// `text` with its letters in the launcher's form put back; the runs between
// them given to `convert` (pointer, length, what to append to), which may
// refuse them.
template <typename Char, typename Convert>
std::optional<std::wstring> Decode(const std::basic_string<Char>& text, Convert convert) {
    std::wstring wide;
    size_t run = 0;
    for (size_t at = text.find('<'); at != std::basic_string<Char>::npos; at = text.find('<', at)) {
        const std::optional<std::pair<char32_t, size_t>> letter = LetterAt(text, at);
        if (!letter) {
            ++at;
            continue;
        }
        if (!convert(text.data() + run, at - run, wide))
            return std::nullopt;
        AppendCodePoint(wide, letter->first);
        at += letter->second;
        run = at;
    }
    if (!convert(text.data() + run, text.size() - run, wide))
        return std::nullopt;
    return wide;
}

// A run of the code page's bytes, appended as UTF-16; `flags` 0 reads it as
// the ANSI calls do, MB_ERR_INVALID_CHARS refuses bytes that are no text.
bool AppendFromCodePage(const char* bytes, size_t count, std::wstring& wide, DWORD flags) {
    if (count == 0)
        return true;
    const int length = static_cast<int>(count);
    const int size = ::MultiByteToWideChar(CP_ACP, flags, bytes, length, nullptr, 0);
    if (size <= 0)
        return false;
    const size_t start = wide.size();
    wide.resize(start + static_cast<size_t>(size));
    ::MultiByteToWideChar(CP_ACP, flags, bytes, length, wide.data() + start, size);
    return true;
}

bool IsHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

std::string WrittenAsLetter(char32_t code) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "<U+%04X>", static_cast<unsigned>(code));
    return digits;
}

} // namespace

std::string LauncherForm(const std::wstring& name) {
    if (std::optional<std::string> bytes = Encode(CP_ACP, name))
        return std::move(*bytes);
    std::string form;
    for (size_t i = 0; i < name.size();) {
        const size_t n =
            IsHighSurrogate(name[i]) && i + 1 < name.size() && IsLowSurrogate(name[i + 1]) ? 2 : 1;
        if (std::optional<std::string> bytes = Encode(CP_ACP, name.substr(i, n)))
            form += *bytes;
        else if (n == 2)
            form += WrittenAsLetter(0x10000 + ((char32_t{name[i]} - 0xD800) << 10) +
                                    (char32_t{name[i + 1]} - 0xDC00));
        else
            form += WrittenAsLetter(name[i]);
        i += n;
    }
    return form;
}

std::optional<std::wstring> TryWide(const std::string& name) noexcept {
    try {
        std::optional<std::wstring> wide =
            Decode(name, [](const char* bytes, size_t count, std::wstring& out) {
                return AppendFromCodePage(bytes, count, out, MB_ERR_INVALID_CHARS);
            });
        // The one spelling of the name only: some code pages read two byte
        // sequences as one character (the duplicated rows of 932), and a
        // letter of the code page's own is written in it.
        if (!wide || LauncherForm(*wide) != name)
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

std::wstring WideText(const std::string& text) {
    std::wstring wide;
    AppendFromCodePage(text.data(), text.size(), wide, 0);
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

std::wstring WideCommandLine(const std::string& line) {
    return *Decode(line, [](const char* bytes, size_t count, std::wstring& out) {
        AppendFromCodePage(bytes, count, out, 0);
        return true;
    });
}

std::wstring LettersRestored(const std::wstring& text) {
    return *Decode(text, [](const wchar_t* chars, size_t count, std::wstring& out) {
        out.append(chars, count);
        return true;
    });
}

std::optional<std::string> InCodePage(unsigned codePage, const std::wstring& text) {
    return Encode(codePage, text);
}

bool FitsMaxPath(const std::wstring& path, size_t room) {
    return path.size() + room < MAX_PATH;
}

std::wstring ShortForm(const std::wstring& path) {
    std::wstring shortPath(path.size() + 1, L'\0');
    DWORD n =
        ::GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    // The short form of short names can be the longer one ("Игры" is
    // "____~DNL" on Wine's drives): then the call tells the room it needs.
    if (n >= shortPath.size()) {
        shortPath.resize(n);
        n = ::GetShortPathNameW(path.c_str(), shortPath.data(),
                                static_cast<DWORD>(shortPath.size()));
    }
    if (n == 0 || n >= shortPath.size())
        return path;
    shortPath.resize(n);
    return shortPath;
}

} // namespace qm::platform
