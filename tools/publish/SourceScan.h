// What the publisher finds in the client folder: every file to publish
// (with the launcher's own executable as the self entry), what it leaves
// out by default, and the patterns that met no file. Paths that launchers
// would refuse or mishandle are refused before anything is written.
#pragma once

#include "engine/list/ListEntry.h"
#include "tools/publish/History.h"
#include "tools/publish/Publisher.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::publish {

struct SourceFile {
    std::string path;   // relative, with "/"
    std::string source; // the file to publish
    bool critical = false;
    bool self = false;
    uint64_t size = 0;
    // Found as the publish goes on.
    std::string digest;
    std::string sha256; // when the list is signed
    uint64_t compressedSize = 0;
    bool compress = false; // changed or new: its .bz2 is made again
    // Changed, and its .bz2 stands in OUT under the name of its content (a
    // staged release's): put at its plain name, not made again.
    bool fromObject = false;
    // Made in the same read as its digests (a path OUT holds no .bz2 for).
    bool bz2Made = false, zstdMade = false;
    // Its zstd object: made when OUT lacks it.
    uint64_t zstdSize = 0;
    bool makeZstd = false;
    // A large file's description by its chunks and its parts: made when OUT
    // lacks them.
    std::optional<ChunksEntry> chunks;
    bool makeChunks = false;
    // The patches the list announces to it (the newest base first), and
    // the earlier versions from which patches are still to be made.
    std::vector<PatchEntry> patches;
    std::vector<History::Version> patchFrom;
    // The patches of its earlier releases, each to a version from the one
    // before, the newest first: the links of chains for players further
    // behind.
    std::vector<PatchEntry> links;
};

struct Scanned {
    std::vector<SourceFile> files; // sorted by path
    std::vector<std::string> leftOut;
    std::vector<std::string> warnings;
};

// Raises Refusal naming the file or option.
Scanned ScanSource(const Options& options);

} // namespace qm::publish
