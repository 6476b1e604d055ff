#include "platform/SystemFolders.h"

namespace qm::platform {

std::string SystemHostsFolder() {
    return "/etc";
}

} // namespace qm::platform

#include "common/Errors.h"
#include "platform/Files.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace qm::platform {

namespace {

std::string Home() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/..." or an absolute path.
std::string XdgDesktop() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirs =
        (config && *config ? std::string(config) : Home() + "/.config") + "/user-dirs.dirs";
    std::ifstream in(dirs);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = Home() + value.substr(5);
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

// Exec= quoting of the desktop entry format: the argument in double quotes
// with " ` $ \ escaped, % doubled, then the value's own backslash escape.
std::string ExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted)
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

// Other values: no line breaks, backslashes escaped.
std::string PlainValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n' || c == '\r')
            value += ' ';
        else
            value += c;
    }
    return value;
}

} // namespace

std::string DesktopFolder() {
    std::string folder = XdgDesktop();
    if (folder.empty() || !DirectoryExists(folder))
        folder = Home().empty() ? std::string() : Home() + "/Desktop";
    return !folder.empty() && DirectoryExists(folder) ? folder : std::string();
}

std::string WriteDesktopShortcut(const std::string& linkName, const std::string& target,
                                 const std::string& workingDir, const std::string& description) {
    const std::string desktop = DesktopFolder();
    if (desktop.empty())
        return "there is no desktop folder (" +
               (XdgDesktop().empty() ? Home() + "/Desktop" : XdgDesktop()) + " is missing)";
    if (linkName.find('/') != std::string::npos || linkName == "." || linkName == "..")
        return "LinkName \"" + linkName + "\" cannot name a file";
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + PlainValue(linkName) + "\n";
    text += "Comment=" + PlainValue(description) + "\n";
    text += "Exec=" + ExecArgument(target) + "\n";
    text += "Path=" + PlainValue(NativePath(workingDir)) + "\n";
    text += "Terminal=false\n";
    try {
        ReplacementFile file(desktop + "/" + linkName + ".desktop");
        file.Stream().Write(text.data(), text.size());
        ::fchmod(static_cast<int>(file.Stream().NativeHandle()), 0755);
        file.Commit(/*durable=*/false);
    } catch (const EInOutError& e) {
        return e.what();
    }
    return {};
}

} // namespace qm::platform
