// quillmark: the launcher window on Linux. It takes no arguments; --version
// only prints the version.
#include "common/Version.h"
#include "ui/LauncherEntry.h"
#include "ui/fltk/FltkToolkit.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillmark %s\n", qm::kVersion);
        return 0;
    }
    qm::ui::FltkToolkit toolkit;
    return qm::ui::LauncherMain(toolkit);
}
