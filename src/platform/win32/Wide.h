// Names between the launcher's form and the system's. The launcher's strings
// are bytes in the player's ANSI code page, as the game, its INI files and
// the list are; the system's calls take UTF-16, and only the UTF-16 ones
// take paths longer than MAX_PATH. Every name crosses here, and strictly: a
// byte string that does not read as exactly one text (bytes the code page
// cannot read, or a second spelling of a character it writes otherwise) is
// refused, so that no two names from the list ever reach one file.
//
// A name the system gives may hold letters the code page lacks: a client
// folder named in Cyrillic on a Western system, on a volume without short
// names. The launcher's form writes each such letter as "<U+", its code
// point in 4 to 6 upper-case hexadecimal digits, and ">" ("<U+0418>" for
// "И"), and every other character in the code page as ever. "<" and ">" are
// in every code page and in no file name, and never the second byte of a
// character, so such a name means one file only; it stays one byte string
// in one encoding, which the engine joins with the list's names as it joins
// any folder, and which reads as a name in a message or the log. Only the
// letters the code page lacks are written so: each name has one spelling,
// and a name in the code page is the same bytes as before.
#pragma once

#include <optional>
#include <string>

namespace qm::platform {

// The UTF-16 name of `name`, in the launcher's form; raises EInOutError
// naming it, with the code ERROR_NO_UNICODE_TRANSLATION, when it is none.
std::wstring Wide(const std::string& name);
// The same, nothing instead of an error.
std::optional<std::wstring> TryWide(const std::string& name) noexcept;

// The launcher's form of a name the system gave.
std::string LauncherForm(const std::wstring& name);

// Texts that are no names (the values of INI keys), converted as the ANSI
// calls convert them: what the code page lacks becomes its default
// character.
std::wstring WideText(const std::string& text);
std::string AnsiText(const std::wstring& text);

// A command line: read as the ANSI calls read one, with the letters that
// the names in it hold in the launcher's form put back.
std::wstring WideCommandLine(const std::string& line);

// A text to show (a message that names a file): the letters put back.
std::wstring LettersRestored(const std::wstring& text);

// `text` in code page `codePage` (the console's, say), or nothing when a
// character of it is not there (no look-alike is put in its place).
std::optional<std::string> InCodePage(unsigned codePage, const std::wstring& text);

// Whether the calls that are still bound to MAX_PATH characters (the
// profile functions, the shell's, a new process's current folder) take
// `path`, with `room` characters to spare for what they add to it.
bool FitsMaxPath(const std::wstring& path, size_t room = 0);

// The short form of an existing path (its 8.3 names, where the volume keeps
// them), which names the same file in fewer characters; the path itself
// where there is none.
std::wstring ShortForm(const std::wstring& path);

} // namespace qm::platform
