// Processes: this one (its folder, executable, terminal) and the ones it
// starts, the game and the self-update script.
#pragma once

#include <string>

namespace qm::platform {

// The process's current directory in the launcher's form: a folder name
// without a trailing separator (except a root).
std::string CurrentDirectory();

// The full path of the running executable, in the system's form.
std::string ExecutablePath();

int ProcessId();

// Whether standard output is a terminal (and not a file or a pipe).
bool StandardOutputIsTerminal();

// Starts a program or script without waiting for it. The folder part of
// `commandLine` (up to its last "\" or ":") becomes the process's current
// directory first; EInOutError when it cannot. The whole string is the
// command line: a program path, possibly with blanks and unquoted, then its
// arguments. Whether the program really started is not reported. On Linux a
// Windows program (.exe, .bat, .cmd, .com) runs under wine; without wine
// installed that is an EInOutError naming "wine".
void RunProgram(const std::string& commandLine);

// The name of the self-update script in the launcher's folder.
std::string UpdateScriptName();
// Writes the script that, once started, ends this launcher, puts `name` +
// ".New" in place of `name` (when that file exists now), starts `name` and
// deletes itself. Written into the current directory; raises EInOutError.
void WriteUpdateScript(const std::string& name);

} // namespace qm::platform
