// A file cut into chunks where its content says, not at fixed places: the
// same bytes are cut the same way wherever they stand, so that a file with
// bytes changed, inserted or removed in a few places still holds most of
// the chunks of the version published. The publisher describes each large
// file by its chunks; a launcher cuts the file it has the same way and asks
// only for the chunks it lacks. A gear hash over the bytes with normalized
// cuts (FastCDC): a harder condition before the average size, an easier one
// after it, between a minimum and a maximum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qm {

struct ChunkSizes {
    uint32_t minimum = 0;
    uint32_t average = 0; // a power of two
    uint32_t maximum = 0;
};

// Larger files get larger chunks, so that the description of a file stays
// at some 8,192 chunks or fewer (a few hundred KiB for 1 GiB) while a small
// damage costs a chunk or two: 16 KiB to 256 KiB on average.
ChunkSizes ChunkSizesFor(uint64_t fileSize);
// The sizes a description names by its average, or nothing for an average
// that no publisher chooses.
bool ChunkSizesOf(uint32_t average, ChunkSizes& sizes);

// How long the chunk that starts at `data` is, of the `length` bytes that
// follow (all of the content there is, or at least the maximum): its cut,
// else the maximum, else the rest of the content. The same bytes always cut
// the same way, however the file was read.
size_t ChunkLength(const unsigned char* data, size_t length, const ChunkSizes& sizes);

// What names a chunk: the first 16 bytes of its SHA-256. A file's whole
// digests are judged as well once it is made, so that a chunk needs only a
// name no two chunks share by chance.
inline constexpr size_t kChunkDigestBytes = 16;
using ChunkDigest = std::array<unsigned char, kChunkDigestBytes>;
ChunkDigest DigestOfChunk(const void* data, size_t length);

// Cuts a file that arrives in pieces of any size: what is fed is held until
// its chunk is whole, and each whole chunk goes to `onChunk(data, length)`;
// Finish hands on the last one. Holds at most the maximum chunk size.
class ChunkCutter {
public:
    explicit ChunkCutter(ChunkSizes sizes);
    template <typename OnChunk> void Feed(const char* data, size_t count, OnChunk&& onChunk);
    template <typename OnChunk> void Finish(OnChunk&& onChunk);

private:
    ChunkSizes sizes_;
    std::string held_;
};

template <typename OnChunk>
void ChunkCutter::Feed(const char* data, size_t count, OnChunk&& onChunk) {
    held_.append(data, count);
    size_t start = 0;
    // A cut is sure only once the maximum is in view.
    while (held_.size() - start >= sizes_.maximum) {
        const size_t length = ChunkLength(
            reinterpret_cast<const unsigned char*>(held_.data()) + start, sizes_.maximum, sizes_);
        onChunk(held_.data() + start, length);
        start += length;
    }
    held_.erase(0, start);
}

template <typename OnChunk> void ChunkCutter::Finish(OnChunk&& onChunk) {
    size_t start = 0;
    while (start < held_.size()) {
        const size_t length =
            ChunkLength(reinterpret_cast<const unsigned char*>(held_.data()) + start,
                        held_.size() - start, sizes_);
        onChunk(held_.data() + start, length);
        start += length;
    }
    held_.clear();
}

} // namespace qm
