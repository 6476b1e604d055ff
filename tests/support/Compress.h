#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::test {

// One bzip2 stream holding `data` (libbz2, level 9 unless told).
std::string Bzip2(const std::string& data, int level = 9);
// One zstd frame holding `data`, saying its size, with a check value; with
// a `base`, a patch from it (its window over the whole base, as the
// publisher makes them).
std::string Zstd(const std::string& data, const std::string& base = "", int level = 3);
// A frame header that announces `size` bytes of content, and a first
// block, but no more: what a frame promising terabytes looks like.
std::string ZstdAnnouncing(uint64_t size);

// Bytes that compress badly (random) or well (text-like), deterministic.
std::string RandomBytes(size_t size, unsigned seed);
std::string TextLike(size_t size, unsigned seed);

// Bodies that must not unpack, each with the decompressor's message: not
// bzip2 at all, a damaged block, a second stream or junk after the end, a
// stream cut off, nothing. `good` is one well-formed stream.
struct RefusedBody {
    const char* name;
    std::string data;
    const char* message; // the exception's
    const char* words;   // what the log and the terminal say of it
};
std::vector<RefusedBody> RefusedBodies(const std::string& good);

} // namespace qm::test
