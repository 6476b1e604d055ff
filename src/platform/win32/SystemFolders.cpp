#include "platform/SystemFolders.h"

#include "common/Errors.h"
#include "platform/win32/ComRef.h"
#include "platform/win32/Wide.h"

#include <string>
#include <vector>

// windows.h first: the other headers of the platform build on it.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace qm::platform {

std::string SystemHostsFolder() {
    const UINT size = ::GetWindowsDirectoryA(nullptr, 0);
    std::vector<char> buffer(size + 1);
    const UINT n = ::GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0 || n >= buffer.size())
        return {};
    return std::string(buffer.data(), n) + "\\system32\\drivers\\etc";
}

std::string DesktopFolder() {
    char buffer[261] = {};
    if (!::SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE))
        return {};
    return buffer;
}

namespace {

// The shell link's strings are bound to MAX_PATH characters, and the shell
// starts nothing from a longer path: a longer one is given in its short
// form, which names the same file.
std::wstring ForTheShell(const std::string& path) {
    const std::optional<std::wstring> wide = TryWide(path);
    if (!wide)
        return WideText(path);
    if (FitsMaxPath(*wide))
        return *wide;
    std::wstring shortPath = ShortForm(*wide);
    if (!wide->empty() && wide->back() == L'\\' && (shortPath.empty() || shortPath.back() != L'\\'))
        shortPath += L'\\';
    return shortPath;
}

// The shell keeps a link's target in the ANSI code page too, and Wine's
// only there: a target in a folder whose name the code page cannot hold is
// given by that folder's short form where the code page holds that one.
// Its own name stays as it is, the name the launcher knows itself by.
std::wstring TargetForTheShell(const std::string& target) {
    const std::wstring wide = ForTheShell(target);
    const size_t cut = wide.find_last_of(L'\\');
    if (InCodePage(CP_ACP, wide) || cut == std::wstring::npos)
        return wide;
    const std::wstring shortTarget = ShortForm(wide.substr(0, cut)) + wide.substr(cut);
    return FitsMaxPath(shortTarget) && InCodePage(CP_ACP, shortTarget) ? shortTarget : wide;
}

} // namespace

// Needs COM on the calling thread (a single-threaded apartment on the UI
// thread). A shell-link object that cannot be had is an error; everything
// after that fails silently, as the shell does: a link name that the code
// page cannot hold makes no shortcut. The link is given its strings in
// UTF-16, so that a launcher in a folder named in letters the code page
// lacks is named whole.
std::string WriteDesktopShortcut(const std::string& linkName, const std::string& target,
                                 const std::string& workingDir, const std::string& description) {
    const std::string desktop = DesktopFolder();
    if (desktop.empty())
        return "there is no desktop folder";
    const std::optional<std::wstring> path = TryWide(desktop + "\\" + linkName + ".lnk");
    ComRef<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  link.OutVoid())))
        throw Exception("The shell link object could not be created");
    ComRef<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.OutVoid())))
        throw Exception("The shell link object could not be saved");
    if (!path)
        return "LinkName \"" + linkName + "\" cannot be written in the code page";
    link->SetDescription(WideText(description).c_str());
    link->SetPath(TargetForTheShell(target).c_str());
    link->SetWorkingDirectory(ForTheShell(workingDir).c_str());
    if (FAILED(file->Save(path->c_str(), FALSE)))
        return desktop + "\\" + linkName + ".lnk could not be written";
    return {};
}

} // namespace qm::platform
