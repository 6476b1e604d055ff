#include "platform/SystemFolders.h"

#include "common/Errors.h"
#include "platform/win32/ComRef.h"

#include <string>
#include <vector>

// windows.h first: the other headers of the platform build on it.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace qm::platform {

std::string SystemHostsFolder() {
    char buffer[260] = {};
    const UINT n = ::GetWindowsDirectoryA(buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer)
        return {};
    return std::string(buffer, n) + "\\system32\\drivers\\etc";
}

std::string DesktopFolder() {
    char buffer[261] = {};
    if (!::SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE))
        return {};
    return buffer;
}

// Needs COM on the calling thread (a single-threaded apartment on the UI
// thread). A shell-link object that cannot be had is an error; everything
// after that fails silently, as the shell does.
void WriteDesktopShortcut(const std::string& linkName, const std::string& target,
                          const std::string& workingDir, const std::string& description) {
    const std::string desktop = DesktopFolder();
    if (desktop.empty())
        return;
    const std::string path = desktop + "\\" + linkName + ".lnk";
    ComRef<IShellLinkA> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  link.OutVoid())))
        throw Exception("The shell link object could not be created");
    ComRef<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.OutVoid())))
        throw Exception("The shell link object could not be saved");
    link->SetDescription(description.c_str());
    link->SetPath(target.c_str());
    link->SetWorkingDirectory(workingDir.c_str());
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> widePath(static_cast<size_t>(wide > 0 ? wide : 1));
    ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath.data(), wide);
    file->Save(widePath.data(), FALSE);
}

} // namespace qm::platform
