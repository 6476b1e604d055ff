// String routines shared by the list reader, the update run and the hosts
// redirection.
#pragma once

#include "common/StringList.h"

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The non-empty fields of a line, last field first: index 0 is the line's
// last field. Any character of `delimiters` separates fields.
StringList SplitFields(const std::string& line, const std::string& delimiters);

// Every occurrence of `from`, scanned left to right without overlap; inserted
// text is never scanned again. An empty `from` leaves the text as it is.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// 1-based position of the first occurrence of `pattern` starting at or after
// position `start`, or 0. An empty pattern, or a start below 1, gives 0.
int PosFrom(int start, const std::string& text, const std::string& pattern);

// A glob: "*" any run of characters ("/" and "." included), "?" one
// character, anything else itself, exactly. Time grows with the product of
// the two lengths at worst, never exponentially.
bool GlobMatches(std::string_view pattern, std::string_view text);

// The words of a text, in order: the runs of bytes between any of
// `separators`.
std::vector<std::string> SplitWords(const std::string& text, const std::string& separators);

// `text` with `end` appended unless it ends with it already; an empty text
// gets it too ("" becomes "/").
std::string EndingWith(std::string text, char end);

// A host name as a hosts file may carry it: 1 to 253 ASCII letters, digits,
// "-" and ".", nothing else (no blank or tab that would add a name).
bool IsPlainHostName(const std::string& name);

// ASCII letters in lower case; every other byte as it is.
std::string AsciiLower(std::string text);

// Drops leading and trailing bytes with codes 0 to 32.
std::string TrimControl(const std::string& text);

// The lines of a text, split at LF (a CR before it stays); no line after a
// last LF.
std::vector<std::string> SplitLines(const std::string& text);

// The text with every control byte (codes 0 to 31, and 127) written as
// "\xNN", for a terminal or a log: a name from the list must never move a
// cursor or clear a screen.
std::string EscapeControl(const std::string& text);

} // namespace qm
