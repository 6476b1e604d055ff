// The list's file entries and the paths they name.
#pragma once

#include <string>

namespace qm {

struct FileEntry {
    std::string path;
    std::string digest;
    std::string size;
    std::string sha256; // the field in front of the path, if any
};

// Index 0 is the size, 1 the digest, 2 the path, 3 (where there is one) the
// SHA-256 of a signed list; fewer than three fields is the list index error.
FileEntry SplitEntry(const std::string& line);

// Whether `BaseDir` + path stays inside `BaseDir`: not empty, not starting
// with "\", no ":", and no parent-folder component (also ".. ", which
// Windows reads as "..").
bool PathStaysInside(const std::string& path);

// Everything before the path's last separator.
std::string FolderOf(const std::string& path);
// Everything after it ("\" or "/").
std::string FileNameOf(const std::string& path);

} // namespace qm
