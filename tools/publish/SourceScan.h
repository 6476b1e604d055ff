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
    // What the list says of it, found as the publish goes on: its digests,
    // the sizes of its .bz2 and zstd object, its description by chunks (a
    // large file's), the patches to it (the newest base first).
    std::string digest;
    std::string sha256;
    uint64_t compressedSize = 0;
    uint64_t zstdSize = 0;
    std::optional<ChunksEntry> chunks;
    std::vector<PatchEntry> patches;
    // Its digests come from a list published before (a rollback), its
    // content from the history: it is not read for them, and its version
    // comes back.
    bool known = false;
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
