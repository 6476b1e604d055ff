// The list's pointer: the one small file a launcher asks the origin for at
// every start. It names the current list by its content, so that the list
// itself, its patches and every file it names may be kept by any cache for
// ever:
//
//   [pointer]
//   Rev|14
//   List|<sha256 of the unpacked list>|<size of objects/<sha256>.zst>
//   Patch|<sha256 of an earlier list>|<size of objects/<earlier>-<sha256>.zst>
//   Staged|<rev>|<sha256 of the next release's list>|<size of its object>
//   [/pointer]
//   [signature]            (where lists are signed: the same section)
//   ...
//
// A staged release is published but not released: players fetch its files
// ahead, and update to it only once a pointer names its list in List.
// It has no "settings" section, so that no reader ever takes it for a list.
// Lines of other keys are passed over: later pointers may say more.
#pragma once

#include "common/Errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The list every server publishes, and its pointer beside it.
inline constexpr const char* kListFile = "files.lst.bz2";
inline constexpr const char* kPointerFile = "files.lst.ptr";
inline constexpr const char* kPointerSection = "pointer";
// A channel's release beside the live one, in the same server folder: its
// list and pointer under "channels/<name>/", every file under the names of
// its content, which all channels share. Launchers of earlier releases
// know only the live channel's names.
inline constexpr const char* kChannelsFolder = "channels";
// Letters, digits, "-" and "_", 1 to 64 of them: the name becomes part of a
// URL and of a file name, where nothing else may be read into it.
bool IsChannelName(const std::string& name);
// What a player or an admin is told of a name that is none.
std::string ChannelNameRefusal(const std::string& name);
// The channel's name for `file` (kListFile, kPointerFile), relative to the
// server's base; the live channel's (an empty name) is `file` itself.
std::string ChannelFile(const std::string& channel, const std::string& file);
// No pointer is anywhere near this long.
inline constexpr int64_t kLargestPointer = 64 * 1024;
// Patches to a list from this many lists before it are announced: more
// would make the pointer, which every start fetches, larger.
inline constexpr size_t kListPatches = 3;

// A text that is no pointer of this form; says why.
class EListPointer : public Exception {
public:
    using Exception::Exception;
};

struct ListPointer {
    struct Patch {
        std::string baseSha256; // of the list it starts from
        int64_t size = 0;       // of the patch
    };
    // The next release, published ahead of its time.
    struct Staged {
        int32_t revision = 0;
        std::string listSha256;
        int64_t listSize = 0; // of its list's zstd object
    };
    int32_t revision = 0;
    std::string listSha256;
    int64_t listSize = 0; // of the list's zstd object
    std::vector<Patch> patches;
    std::optional<Staged> staged;

    // Raises EListPointer unless the text holds a pointer section with a
    // revision and a well-formed list line.
    static ListPointer Parse(const std::string& text);
    // The pointer's text, unsigned, each line ended by `lineEnd`.
    std::string Format(const std::string& lineEnd = "\r\n") const;
};

// The list's zstd object and a patch to it from an earlier list, below the
// server's base: "objects/<sha256>.zst", "objects/<base>-<sha256>.zst".
std::string ListObjectPath(const std::string& sha256);
std::string ListPatchPath(const std::string& baseSha256, const std::string& sha256);

} // namespace qm
