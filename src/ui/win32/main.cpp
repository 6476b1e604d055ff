// quillmark.exe: the launcher window on Windows. It takes no arguments;
// --version only tells the version, on the console it was started from.
#include "common/Version.h"
#include "ui/LauncherEntry.h"
#include "ui/win32/Win32Toolkit.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        const std::string text = std::string("quillmark ") + qm::kVersion;
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
            if (FILE* console = std::fopen("CONOUT$", "w")) {
                std::fprintf(console, "%s\n", text.c_str());
                std::fclose(console);
            }
        } else {
            ::MessageBoxA(nullptr, text.c_str(), "Quillmark", MB_OK);
        }
        return 0;
    }
    qm::ui::Win32Toolkit toolkit;
    return qm::ui::LauncherMain(toolkit);
}
