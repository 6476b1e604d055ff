// quillmark.exe: the launcher window on Windows.
#include "ui/LauncherEntry.h"
#include "ui/win32/Win32Toolkit.h"

int main() {
    qm::ui::Win32Toolkit toolkit;
    return qm::ui::LauncherMain(toolkit, qm::ui::DefaultAssetsDir());
}
