// The program: application title, main window, options dialog, message loop.
#pragma once

#include "ui/core/Toolkit.h"

#include <string>

namespace qm::ui {

// Runs the launcher on `toolkit`; returns the exit status.
int LauncherMain(Toolkit& toolkit);

} // namespace qm::ui
