// A file's description by its chunks, as the publisher writes it and the
// launcher reads it: what is written reads the same, and what does not hold
// together is refused, saying why.
#include "engine/list/ChunkIndex.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Three chunks that hold together: file offsets 0, 5000 and 70536, frame offsets 0, 4000 and 4300,
// totals 70553 and 4330. The middle chunk has the largest length allowed for this average, and the
// last shows that the final chunk may be shorter than the minimum for the others.
ChunkIndex Sample() {
    ChunkIndex index;
    index.fileSha256 = std::string(64, 'a');
    index.partsSha256 = std::string(63, 'b') + "c";
    ChunkSizesOf(16 * 1024, index.sizes);
    index.Add(5000, 4000, DigestOfChunk("one", 3));
    index.Add(65536, 300, DigestOfChunk("two", 3));
    index.Add(17, 30, DigestOfChunk("three", 5));
    index.fileSize = 5000 + 65536 + 17;
    index.partsSize = 4000 + 300 + 30;
    return index;
}

TEST(ChunkIndex, WhatIsWrittenReadsTheSame) {
    const ChunkIndex index = Sample();
    const ChunkIndex read = ChunkIndex::Parse(index.Format());
    EXPECT_EQ(read.fileSha256, index.fileSha256);
    EXPECT_EQ(read.partsSha256, index.partsSha256);
    EXPECT_EQ(read.fileSize, index.fileSize);
    EXPECT_EQ(read.partsSize, index.partsSize);
    EXPECT_EQ(read.sizes.average, 16u * 1024);
    ASSERT_EQ(read.chunks.size(), 3u);
    EXPECT_EQ(read.chunks[1].offset, 5000u);
    EXPECT_EQ(read.chunks[1].frameOffset, 4000u);
    EXPECT_EQ(read.chunks[2].offset, 5000u + 65536);
    EXPECT_EQ(read.chunks[2].digest, DigestOfChunk("three", 5));
}

TEST(ChunkIndex, WhatDoesNotHoldTogetherIsRefusedWithItsReason) {
    const std::string good = Sample().Format();
    // Takes the index by value, so a change damages a copy. Format writes the damaged values out
    // as they are, which leaves the refusal to Parse.
    auto changed = [](ChunkIndex index, auto change) {
        change(index);
        return index.Format();
    };
    // The reasons also fix which check speaks first. A changed length spoils the total too, 65537
    // giving 70554 instead of 70553, yet the chunk itself is named; a file size of 10 is refused
    // for the number of chunks rather than for their sum. The magic is 7 bytes with its newline,
    // so substr(7) keeps the rest of a good description.
    const struct {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"another file's magic", "QMCDX2\n" + good.substr(7), "no description of chunks"},
        {"cut short", good.substr(0, good.size() - 1), "cut short"},
        {"more after the end", good + "x", "goes on after its last chunk"},
        {"a size that is no cut's",
         changed(Sample(), [](ChunkIndex& i) { i.sizes.average = 20000; }), "average size 20000"},
        {"lengths that do not add up", changed(Sample(), [](ChunkIndex& i) { ++i.fileSize; }),
         "its chunks make"},
        {"frames that do not add up", changed(Sample(), [](ChunkIndex& i) { --i.partsSize; }),
         "its chunks make"},
        {"a chunk beyond the maximum",
         changed(Sample(), [](ChunkIndex& i) { i.chunks[1].length = 65537; }), "chunk 1 is 65537"},
        {"a short chunk before the last",
         changed(Sample(), [](ChunkIndex& i) { i.chunks[0].length = 100; }), "chunk 0 is 100"},
        {"a frame too long for its chunk",
         changed(Sample(), [](ChunkIndex& i) { i.chunks[2].frameLength = 5000; }),
         "the frame of chunk 2"},
        {"more chunks than the file has room for",
         changed(Sample(), [](ChunkIndex& i) { i.fileSize = 10; }), "chunks cannot make"},
    };
    for (const auto& c : cases) {
        try {
            ChunkIndex::Parse(c.bytes);
            ADD_FAILURE() << "read: " << c.what;
        } catch (const EChunkIndex& e) {
            // Looks for a part of the message, so the wording around it may change.
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

} // namespace
} // namespace qm
