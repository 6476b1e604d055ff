// Content-defined chunks: the same bytes are cut the same way however they
// are read, within the sizes the file's length chooses, and a change in a
// few places leaves the chunks elsewhere as they were.
#include "engine/content/Chunker.h"

#include "support/Compress.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qm {
namespace {

std::vector<std::string> Chunks(const std::string& data, const ChunkSizes& sizes, size_t piece) {
    std::vector<std::string> chunks;
    ChunkCutter cutter(sizes);
    auto keep = [&](const char* chunk, size_t length) { chunks.emplace_back(chunk, length); };
    for (size_t at = 0; at < data.size(); at += piece)
        cutter.Feed(data.data() + at, std::min(piece, data.size() - at), keep);
    cutter.Finish(keep);
    return chunks;
}

TEST(ChunkSizes, GrowWithTheFileFromSixteenTo256KiBOnAverage) {
    const struct {
        uint64_t fileSize;
        uint32_t average;
    } cases[] = {
        {0, 16 * 1024},           {1 << 20, 16 * 1024},
        {10'000'000, 16 * 1024},  {512ull << 20, 64 * 1024},
        {1ull << 30, 128 * 1024}, {16ull << 30, 256 * 1024},
    };
    for (const auto& c : cases) {
        const ChunkSizes sizes = ChunkSizesFor(c.fileSize);
        EXPECT_EQ(sizes.average, c.average) << c.fileSize;
        EXPECT_EQ(sizes.minimum, c.average / 4) << c.fileSize;
        EXPECT_EQ(sizes.maximum, c.average * 4) << c.fileSize;
    }
    ChunkSizes sizes;
    EXPECT_FALSE(ChunkSizesOf(24 * 1024, sizes)); // not a power of two
    EXPECT_FALSE(ChunkSizesOf(8 * 1024, sizes));
    EXPECT_FALSE(ChunkSizesOf(512 * 1024, sizes));
}

// Random bytes, text, and a long run of one byte (no cut but the maximum).
TEST(ChunkCutter, CutsTheSameWayHoweverTheBytesArrive) {
    const ChunkSizes sizes = ChunkSizesFor(0);
    for (const std::string& data :
         {test::RandomBytes(3 << 20, 1), test::TextLike(3 << 20, 2), std::string(1 << 20, 'z'),
          std::string(), test::RandomBytes(1000, 3)}) {
        const std::vector<std::string> whole = Chunks(data, sizes, data.size() + 1);
        std::string joined;
        for (size_t i = 0; i < whole.size(); ++i) {
            joined += whole[i];
            EXPECT_LE(whole[i].size(), sizes.maximum);
            if (i + 1 < whole.size()) {
                EXPECT_GE(whole[i].size(), sizes.minimum);
            }
        }
        EXPECT_EQ(joined, data);
        for (size_t piece : {1u, 4096u, 65537u})
            EXPECT_EQ(Chunks(data, sizes, piece), whole) << piece;
    }
    // About the average on data that has cuts to find.
    const std::vector<std::string> chunks = Chunks(test::RandomBytes(8 << 20, 4), sizes, 1 << 20);
    const double mean = (8 << 20) / static_cast<double>(chunks.size());
    EXPECT_GT(mean, sizes.average * 0.6);
    EXPECT_LT(mean, sizes.average * 1.6);
}

// Bytes overwritten, inserted and removed in three places of 4 MiB: all but
// the chunks around them are the same chunks as before.
TEST(ChunkCutter, AChangeInAFewPlacesLeavesTheOtherChunksAsTheyWere) {
    const ChunkSizes sizes = ChunkSizesFor(0);
    const std::string before = test::RandomBytes(4 << 20, 5);
    std::string after = before;
    after.replace(1 << 20, 4096, test::RandomBytes(4096, 6));
    after.insert(2 << 20, test::RandomBytes(1000, 7));
    after.erase(3 << 20, 777);
    const std::vector<std::string> old = Chunks(before, sizes, 1 << 20);
    const std::set<std::string> had(old.begin(), old.end());
    size_t fresh = 0, freshBytes = 0;
    for (const std::string& chunk : Chunks(after, sizes, 1 << 20))
        if (!had.count(chunk)) {
            ++fresh;
            freshBytes += chunk.size();
        }
    EXPECT_LE(fresh, 9u);
    EXPECT_LE(freshBytes, 9u * sizes.average);
}

TEST(ChunkDigest, IsTheFirstSixteenBytesOfTheSha256) {
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223 b00361a396177a9cb410ff61f20015ad
    const ChunkDigest digest = DigestOfChunk("abc", 3);
    const unsigned char expected[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                      0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23};
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected));
}

} // namespace
} // namespace qm
