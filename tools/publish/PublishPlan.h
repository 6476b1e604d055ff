// What a publish does with each file, decided once from what is known of
// the file and of what OUT and the history hold; the making only carries it
// out. A release, a staged release, a channel's release and a rollback are
// each such a plan over the same making.
#pragma once

#include "engine/list/ListEntry.h"
#include "tools/publish/History.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qm::publish {

// Where a file's .bz2 comes from.
enum class Bz2Way {
    Kept,       // the published one stands for it: unchanged
    Made,       // made from the read for its digests
    Copied,     // OUT holds it under the name of its content: copied to its plain name
    Compressed, // made from a read of its own
};

// What is known of one file once it is digested.
struct FileFacts {
    uint64_t size = 0;
    // The published .bz2, where the list names the same digest and OUT holds
    // it at the size the list names.
    std::optional<uint64_t> published;
    // Made in the read for its digests.
    std::optional<uint64_t> madeBz2, madeZstd;
    std::optional<ChunksEntry> madeChunks;
    // What OUT holds under the name of its content: its .bz2 and its zstd
    // object; a description whose files are there whole.
    std::optional<uint64_t> contentBz2, zstdObject;
    std::optional<ChunksEntry> knownChunks;
    // Its earlier versions, the newest first, each with the size of the
    // patch from it that OUT holds, if it holds one.
    struct Base {
        History::Version version;
        std::optional<uint64_t> patch;
    };
    std::vector<Base> bases;
    // The version comes back from the history (a rollback): patches go to
    // it from the versions players may hold, though its forms are in OUT.
    bool restored = false;
};

struct FilePlan {
    Bz2Way bz2 = Bz2Way::Kept;
    uint64_t compressedSize = 0; // known unless compressed
    bool makeZstd = false;
    uint64_t zstdSize = 0; // known unless made
    bool makeChunks = false;
    std::optional<ChunksEntry> chunks;
    // Patches to the file that OUT holds, announced as they are; the
    // versions patches are still to be made from, each once it proves intact.
    std::vector<PatchEntry> patches;
    std::vector<History::Version> patchFrom;

    // Whether the list's entry differs from the published one.
    bool Changed() const { return bz2 != Bz2Way::Kept; }
    // Whether the source is read again after its digests.
    bool ReadAgain() const { return bz2 == Bz2Way::Compressed || makeZstd || makeChunks; }
    // Forms that the making adds.
    size_t ToMake() const { return makeZstd + makeChunks + patchFrom.size(); }
};

// The one decision per file. `sha256` names the file's version, for the
// patches announced to it.
FilePlan PlanFile(const FileFacts& facts, const std::string& sha256);

} // namespace qm::publish
