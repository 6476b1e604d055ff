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
std::string ForTheShell(const std::string& path) {
    const std::optional<std::wstring> wide = TryWide(path);
    if (!wide || FitsMaxPath(*wide))
        return path;
    std::wstring shortPath = ShortForm(*wide);
    if (!wide->empty() && wide->back() == L'\\' && (shortPath.empty() || shortPath.back() != L'\\'))
        shortPath += L'\\';
    return InCodePage(CP_ACP, shortPath).value_or(path);
}

} // namespace

// Needs COM on the calling thread (a single-threaded apartment on the UI
// thread). A shell-link object that cannot be had is an error; everything
// after that fails silently, as the shell does: a link name that the code
// page cannot hold makes no shortcut.
void WriteDesktopShortcut(const std::string& linkName, const std::string& target,
                          const std::string& workingDir, const std::string& description) {
    const std::string desktop = DesktopFolder();
    if (desktop.empty())
        return;
    const std::optional<std::wstring> path = TryWide(desktop + "\\" + linkName + ".lnk");
    ComRef<IShellLinkA> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  link.OutVoid())))
        throw Exception("The shell link object could not be created");
    ComRef<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.OutVoid())))
        throw Exception("The shell link object could not be saved");
    if (!path)
        return;
    link->SetDescription(description.c_str());
    link->SetPath(ForTheShell(target).c_str());
    link->SetWorkingDirectory(ForTheShell(workingDir).c_str());
    file->Save(path->c_str(), FALSE);
}

} // namespace qm::platform
