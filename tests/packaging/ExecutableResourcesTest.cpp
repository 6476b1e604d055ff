// The manifest and the version information built into both Windows programs,
// read back from the built files through the Windows API (Wine's in the test
// leg): the resources as Explorer finds them, the manifest as the loader
// parses it when it starts the program.
#include "common/Version.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace qm {
namespace {

// Checks the resources of both built programs without starting either. Each test walks kPrograms
// and compares what Windows reports for the file at path with the names expected of it. The
// manifest is read twice, as raw text by ManifestText and as parsed settings through
// ActivationContext, while VersionInfo holds a copy of the version resource and looks values up in
// it. The helpers report failure as an empty or "(none)" result or through valid(), which the
// tests check before they go on.
struct Program {
    std::string path;
    std::wstring file;
    std::wstring description;
};

const Program kPrograms[] = {
    {test::HostPath(QM_LAUNCHER_BINARY), L"quillmark.exe", L"Quillmark game launcher"},
    {test::HostPath(QM_UPDATE_BINARY), L"quillmark-update.exe",
     L"Quillmark game updater for the console"},
};

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end()); // build paths and versions are ASCII
}

std::string ManifestText(const Program& program) {
    // Loaded as data, the program runs no code and its imports are not resolved.
    HMODULE module = ::LoadLibraryExW(Wide(program.path).c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    // The text is copied out before FreeLibrary, because LockResource returns a pointer into the
    // loaded module.
    std::string text;
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
        if (HGLOBAL loaded = ::LoadResource(module, found))
            text.assign(static_cast<const char*>(::LockResource(loaded)),
                        ::SizeofResource(module, found));
    ::FreeLibrary(module);
    return text;
}

// The activation context Windows makes from the manifest at start; it
// refuses a manifest that does not parse.
class ActivationContext {
public:
    explicit ActivationContext(const Program& program) : path_(Wide(program.path)) {
        ACTCTXW request{};
        request.cbSize = sizeof request;
        // Without this flag CreateActCtxW does not look at lpResourceName.
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path_.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        // Failure gives INVALID_HANDLE_VALUE, not null, which is why valid() compares with that
        // and handle_ starts as it.
        handle_ = ::CreateActCtxW(&request);
    }
    ~ActivationContext() {
        if (valid())
            ::ReleaseActCtx(handle_);
    }
    // A copy would release the same handle a second time.
    ActivationContext(const ActivationContext&) = delete;
    ActivationContext& operator=(const ActivationContext&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }

    std::vector<unsigned char> Query(ULONG what) const {
        // Asked first without a buffer, the call fails but tells the size needed. A size left at
        // 0, or a failed second call, gives an empty vector.
        SIZE_T size = 0;
        ::QueryActCtxW(0, handle_, nullptr, what, nullptr, 0, &size);
        std::vector<unsigned char> info(size);
        if (size == 0 || !::QueryActCtxW(0, handle_, nullptr, what, info.data(), size, &size))
            info.clear();
        return info;
    }
    std::wstring Setting(const wchar_t* space, const wchar_t* name) const {
        // Room for 63 characters and the terminator. A longer value makes the call fail and reads
        // as "(none)", which equals neither setting expected below.
        wchar_t value[64] = {};
        SIZE_T written = 0;
        if (!::QueryActCtxSettingsW(0, handle_, space, name, value, 64, &written))
            return L"(none)";
        return value;
    }

private:
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

bool Holds(const std::vector<unsigned char>& bytes, const GUID& id) {
    // Tries every byte offset, so the layout of the entries around the id does not matter. Adding
    // to i instead of subtracting from size() keeps short input from wrapping: with 10 bytes, 0 +
    // 16 <= 10 is false at once.
    for (size_t i = 0; i + sizeof id <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, &id, sizeof id) == 0)
            return true;
    return false;
}

TEST(ExecutableResources, TheManifestAsWindowsReadsIt) {
    const GUID windows7 = {
        0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}};
    const GUID windows8 = {
        0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}};
    const GUID windows81 = {
        0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}};
    const GUID windows10 = {
        0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.path);
        const std::string text = ManifestText(program);
        // ASSERT leaves the whole test, so a failure here also skips the program after it. The
        // context's destructor still runs when a later one fails.
        ASSERT_FALSE(text.empty()) << "no RT_MANIFEST resource 1";
        // The player's code page stays the ANSI one (see README).
        EXPECT_EQ(text.find("activeCodePage"), std::string::npos);

        ActivationContext context(program);
        ASSERT_TRUE(context.valid()) << "the manifest does not parse: " << ::GetLastError();
        const auto level = context.Query(RunlevelInformationInActivationContext);
        // The exact size is required before the copy below reads that many bytes.
        ASSERT_EQ(level.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel;
        std::memcpy(&runLevel, level.data(), sizeof runLevel);
        EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
        EXPECT_EQ(runLevel.UiAccess, 0u);

        const auto compatibility = context.Query(CompatibilityInformationInActivationContext);
        ASSERT_GE(compatibility.size(), sizeof(DWORD));
        DWORD count = 0;
        std::memcpy(&count, compatibility.data(), sizeof count);
        // The count comes first in the data. Four entries, with each of the four different ids
        // found below, leave no room for another.
        EXPECT_EQ(count, 4u);
        for (const GUID& os : {windows7, windows8, windows81, windows10})
            EXPECT_TRUE(Holds(compatibility, os)) << "a supportedOS is missing";

        EXPECT_EQ(
            context.Setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
            L"false");
        EXPECT_EQ(context.Setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                  L"longPathAware"),
                  L"true");

        // Common controls 6: the dependency brings its own comctl32.dll.
        ULONG_PTR cookie = 0;
        // The lookup below searches the calling thread's active context, so this one must be
        // active first. The lookup is an EXPECT, not an ASSERT, so that a failure still reaches
        // DeactivateActCtx.
        ASSERT_TRUE(::ActivateActCtx(context.handle(), &cookie));
        ACTCTX_SECTION_KEYED_DATA found{};
        found.cbSize = sizeof found;
        EXPECT_TRUE(::FindActCtxSectionStringW(
            0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll", &found));
        ::DeactivateActCtx(0, cookie);
    }
}

// Keeps the file's whole version resource in data_, empty when there is none or it cannot be read.
// Call valid() before looking anything up.
class VersionInfo {
public:
    explicit VersionInfo(const Program& program) {
        const std::wstring path = Wide(program.path);
        DWORD ignored = 0;
        data_.resize(::GetFileVersionInfoSizeW(path.c_str(), &ignored));
        if (!data_.empty() &&
            !::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data_.size()), data_.data()))
            data_.clear();
    }
    bool valid() const { return !data_.empty(); }
    // The result points into data_ and lives only as long as this object. The length is in bytes
    // for the binary blocks but in characters for strings.
    const void* Value(const std::wstring& name, UINT* length) {
        void* value = nullptr;
        if (!::VerQueryValueW(data_.data(), name.c_str(), &value, length))
            return nullptr;
        return value;
    }
    std::wstring Text(const std::wstring& name) {
        UINT length = 0;
        // 040904B0 is language 0x0409 and code page 0x04B0, which is 1200: the same pair the test
        // expects under Translation.
        const void* text = Value(L"\\StringFileInfo\\040904B0\\" + name, &length);
        return text ? std::wstring(static_cast<const wchar_t*>(text)) : L"(none)";
    }

private:
    std::vector<unsigned char> data_;
};

// Each DWORD packs two parts: high 0x00010002 and low 0x00030000 give "1.2.3". The fourth part is
// checked but not written, so that the result compares with a version of three parts.
std::wstring Dotted(DWORD high, DWORD low) {
    EXPECT_EQ(LOWORD(low), 0u) << "the fourth part is always 0";
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
           std::to_wstring(HIWORD(low));
}

TEST(ExecutableResources, VersionInformationTellsTheProjectVersion) {
    const std::wstring version = Wide(kVersion); // what --version prints
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.path);
        VersionInfo info(program);
        ASSERT_TRUE(info.valid()) << "no version resource";
        UINT length = 0;
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info.Value(L"\\", &length));
        ASSERT_TRUE(fixed && length >= sizeof *fixed);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS), version);
        EXPECT_EQ(Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS), version);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

        const auto* language =
            static_cast<const WORD*>(info.Value(L"\\VarFileInfo\\Translation", &length));
        // One language and code page pair is 4 bytes. A second translation would make it 8 and
        // fail here.
        ASSERT_TRUE(language && length == 2 * sizeof(WORD));
        EXPECT_EQ(language[0], 0x0409);
        EXPECT_EQ(language[1], 1200);

        EXPECT_EQ(info.Text(L"FileVersion"), version);
        EXPECT_EQ(info.Text(L"ProductVersion"), version);
        EXPECT_EQ(info.Text(L"ProductName"), L"Quillmark");
        EXPECT_EQ(info.Text(L"FileDescription"), program.description);
        EXPECT_EQ(info.Text(L"OriginalFilename"), program.file);
        // Drops the four characters of ".exe", so "quillmark.exe" gives "quillmark".
        EXPECT_EQ(info.Text(L"InternalName"), program.file.substr(0, program.file.size() - 4));
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the text open.
        EXPECT_EQ(info.Text(L"LegalCopyright").rfind(L"Copyright (C) ", 0), 0u);
    }
}

} // namespace
} // namespace qm
