// Profile (INI) files with the conventions of the Windows profile functions:
// section and key names match without regard to case, blanks around them
// ("[ main ]") dropped; a missing file, section or key, or a key line without
// "=", gives the default; blanks around "=" and around the value are dropped
// and one pair of matching double or single quotes is stripped; a line ends
// at LF, CR LF or CR; a UTF-8 byte-order mark is passed over; only the first
// of two sections or keys of one name counts; values come through a
// 2048-byte buffer, so at most 2047 bytes are returned.
#pragma once

#include <optional>
#include <string>

namespace qm::platform {

inline constexpr size_t kProfileBufferSize = 2048;

std::string ReadProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key, const std::string& defaultValue);

// Writes one key, at once. The key is replaced in place, or added at the end
// of its section, or the section is added at the end of the file; every other
// line stays as it was, byte for byte. Raises EIniFileException ("Unable to
// write to %s") and leaves the file untouched when the write cannot be made.
void WriteProfileString(const std::string& fileName, const std::string& section,
                        const std::string& key, const std::string& value);

// The same rules on INI text in memory: the value of a key (its default is
// the caller's), and the text with one key written.
std::optional<std::string> ReadProfileText(const std::string& text, const std::string& section,
                                           const std::string& key);
std::string EditProfileText(const std::string& text, const std::string& section,
                            const std::string& key, const std::string& value);

} // namespace qm::platform
