// The last list the launcher verified, kept in its own folder: a start with
// nothing new then asks the server for the list's pointer only, and a new
// list can come as a patch from this one. Beside it, the list of a release
// the server has staged, once verified: the starts before its release do
// not fetch it again, and the release's own start takes it from here.
// Each kept under its SHA-256, so that one that was damaged on the disk is
// noticed and fetched again.
#pragma once

#include <optional>
#include <string>

namespace qm {

struct KeptList {
    std::string sha256;
    std::string text;
};

enum class KeptKind { Released, Staged };

// `baseDir` + ".quillmark\list", or "staged-list".
std::string KeptListFile(const std::string& baseDir, KeptKind kind = KeptKind::Released);

// The kept list file is this line, then the list's text.
std::string KeptListHeader(const std::string& sha256);
// The list in a kept list file's text; nothing for a text that is not whole
// (another format, or a list whose SHA-256 is not the one noted).
std::optional<KeptList> ParseKeptList(const std::string& text);

// The list kept, if one is there and whole. One that is there but no longer
// what was kept is removed, and `damaged` says so.
std::optional<KeptList> LoadKeptList(const std::string& baseDir, bool& damaged,
                                     KeptKind kind = KeptKind::Released);

// Keeps `list` in place of the one kept before. A failure only costs the
// next start the list's bytes.
void KeepList(const std::string& baseDir, const KeptList& list,
              KeptKind kind = KeptKind::Released) noexcept;

// No staged list is kept any more.
void ForgetStagedList(const std::string& baseDir) noexcept;

} // namespace qm
