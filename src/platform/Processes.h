// Processes: this one (its folder, executable, terminal) and the ones it
// starts, the game and the self-update script.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace qm::platform {

// The process's current directory in the launcher's form: a folder name
// without a trailing separator (except a root).
std::string CurrentDirectory();

// The full path of the running executable, in the system's form.
std::string ExecutablePath();

int ProcessId();

// Whether standard output is a terminal that draws in place: one that reads
// the escape sequences moving the cursor and erasing lines, not a file, a
// pipe or a console that shows them as text. On Windows this turns the
// console's virtual-terminal mode on where the console takes it; on Linux
// every terminal reads them.
bool StandardOutputIsTerminal();
// Whether standard error is one.
bool StandardErrorIsTerminal();
// The width of the terminal on standard output, in columns; 0 when it is
// none. Asked anew each time, so it follows a resize.
int TerminalColumns();

// When this process has a console window of its own (Windows, started by a
// double click), asks for a key before it goes; from a terminal or console
// that others share, and on Linux, does nothing.
void PauseIfConsoleIsOurs();

// From now on Ctrl-C (and, on Linux, SIGTERM) sets `flag` instead of ending
// the process at once; a second one ends it. The flag must outlive the
// process's use of it.
void CancelOnInterrupt(std::atomic<bool>& flag);

// Puts `fresh` in the place of the running executable `exe`, which goes on
// running from wherever the system keeps it; raises EInOutError.
void ReplaceRunningExecutable(const std::string& exe, const std::string& fresh);
// Goes on as `exe` with `args`, on the same terminal, in the foreground: on
// Linux this process becomes it; on Windows it starts it, waits for it and
// gives its exit status. Raises EInOutError when it cannot start.
int ContinueAs(const std::string& exe, const std::vector<std::string>& args);

// Starts a program or script without waiting for it. The folder part of
// `commandLine` (up to its last "\" or ":") becomes the process's current
// directory first; EInOutError when it cannot. The whole string is the
// command line: a program path, possibly with blanks and unquoted, then its
// arguments. Whether the program really started is not reported. On Linux a
// Windows program (.exe, .bat, .cmd, .com) runs under wine; without wine
// installed that is an EInOutError naming "wine". On Windows a program in a
// folder longer than MAX_PATH allows starts from the folder's short form.
void RunProgram(const std::string& commandLine);

// Runs a program found on the PATH with its arguments, each one whole (no
// shell reads them), and waits for it: its exit status. Raises EInOutError
// naming the program when it cannot be started.
int RunAndWait(const std::vector<std::string>& argv);

// The name of the self-update script in the launcher's folder.
std::string UpdateScriptName();
// Writes the script that, once started, ends this launcher, puts `name` +
// ".New" in place of `name` (when that file exists now), starts `name` and
// deletes itself. Written into the current directory, in the code page the
// system's command interpreter reads it in; raises EInOutError.
void WriteUpdateScript(const std::string& name);

} // namespace qm::platform
