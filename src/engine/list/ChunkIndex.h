// A large file's description by its chunks (see ListEntry.h, the chunks
// section), as the publisher writes it and a launcher reads it before it
// mends a file: each chunk's length, the length of its frame in the
// parts, and its digest. Offsets follow from the lengths. Binary, since
// it is fetched whole for every file mended (some 20 bytes a chunk):
//   "QMCDX1\n"   7 bytes
//   32 bytes     the file's SHA-256
//   varint       the file's size
//   varint       the average chunk size, which fixes the cuts
//   32 bytes     the parts' SHA-256
//   varint       the parts' size
//   varint       the number of chunks, then for each:
//   varint varint 16 bytes: its length, its frame's length, its digest
// A varint is seven bits a byte, the lowest first, the high bit set on all
// bytes but the last.
#pragma once

#include "common/Errors.h"
#include "engine/content/Chunker.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class EChunkIndex : public Exception {
public:
    using Exception::Exception;
};

struct ChunkIndex {
    struct Chunk {
        uint64_t offset = 0; // in the file
        uint32_t length = 0;
        uint64_t frameOffset = 0; // in the parts
        uint32_t frameLength = 0;
        ChunkDigest digest{};
    };
    std::string fileSha256; // 64 hexadecimal digits, as the list writes them
    uint64_t fileSize = 0;
    ChunkSizes sizes;
    std::string partsSha256;
    uint64_t partsSize = 0;
    std::vector<Chunk> chunks;

    // Raises EChunkIndex, saying why, for bytes that are no description of
    // this form, or one that does not hold together (lengths that do not
    // add up to the sizes it names, a chunk longer than its cuts allow).
    static ChunkIndex Parse(std::string_view bytes);
    std::string Format() const;
    // Adds a chunk after the last.
    void Add(uint32_t length, uint32_t frameLength, const ChunkDigest& digest);
};

// The longest frame a chunk of `length` bytes may have: zstd's bound.
uint64_t LongestFrame(uint64_t length);

} // namespace qm
