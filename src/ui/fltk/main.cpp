// quillmark: the launcher window on Linux.
#include "ui/LauncherEntry.h"
#include "ui/fltk/FltkToolkit.h"

int main() {
    qm::ui::FltkToolkit toolkit;
    return qm::ui::LauncherMain(toolkit, qm::ui::DefaultAssetsDir());
}
