// A large file's description by its chunks and its parts (see the chunks
// section in engine/list/ListEntry.h), written as the file's bytes go by,
// from the same read as its other forms: each chunk a zstd frame of its own
// in the parts, at a fast level (a player fetches a few of them to mend a
// file, never all: a fresh install takes the one-frame object, which stays
// as small as ever), and the description naming each.
#pragma once

#include "engine/content/Chunker.h"
#include "engine/list/ChunkIndex.h"
#include "engine/list/ListEntry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qm::platform {
class ReplacementFile;
class Sha256;
} // namespace qm::platform

namespace qm::publish {

// Files this large or larger are described by their chunks: below it, the
// whole object costs a player little more than a chunk would.
inline constexpr uint64_t kDescribedFrom = 1024 * 1024;
// What the frames are compressed at: the parts are made for every large
// file of every release and fetched a chunk at a time.
inline constexpr int kPartsLevel = 3;

class ChunkParts {
public:
    // The parts of a file of `size` bytes, into a new file in `folder`.
    ChunkParts(const std::string& folder, uint64_t size);
    ~ChunkParts();
    ChunkParts(const ChunkParts&) = delete;
    ChunkParts& operator=(const ChunkParts&) = delete;

    void Add(const char* data, size_t count);

    struct Made {
        ChunksEntry entry;
        std::unique_ptr<platform::ReplacementFile> index, parts; // sealed, at their names
    };
    // Once the file's SHA-256 is known.
    Made Finish(const std::string& fileSha256);

private:
    void Chunk(const char* data, size_t length);

    struct Frames;
    std::string folder_;
    ChunkCutter cutter_;
    ChunkIndex index_;
    std::unique_ptr<Frames> frames_;
};

} // namespace qm::publish
