// What a publish plans for each file, from what is known of it: a table of
// the cases a release, a staged release and a rollback meet.
#include "tools/publish/PublishPlan.h"

#include "tools/publish/ChunkWriter.h"

#include <gtest/gtest.h>

namespace qm::publish {
namespace {

// The digest passed to PlanFile as the file's own in every case; 64 characters, as a SHA-256 in
// hex.
const std::string kSha(64, 'c');

// A base version told apart by its letter, repeated to the lengths of a SHA-256 and an MD5 in hex.
History::Version Base(char c, uint64_t size = 100) {
    return {std::string(64, c), std::string(32, c), size};
}

// One row: the facts given to PlanFile and the plan expected from them. A compressedSize of 0
// stands for a size not known until the file has been compressed.
struct Case {
    const char* name;
    FileFacts facts;
    Bz2Way bz2;
    uint64_t compressedSize;
    bool makeZstd, makeChunks;
    size_t patchesKept, patchesToMake;
    bool readAgain;
};

// Only the size is known at first; each case adds what exists, and what it leaves unset counts as
// absent.
FileFacts Facts(uint64_t size) {
    FileFacts f;
    f.size = size;
    return f;
}

// Builds the table, then plans each row on its own. Each block starts from fresh facts, so no case
// inherits from the one before, except where one is extended on purpose.
TEST(PublishPlan, EachFileGetsOneValueFromWhatIsKnownOfIt) {
    const ChunksEntry chunks{kSha, std::string(64, 'i'), 20, std::string(64, 'p'), 2000};
    std::vector<Case> cases;
    {
        FileFacts f = Facts(100);
        f.published = 40;
        f.zstdObject = 38;
        // A base paired with a size has its patch already, which is kept; one paired with nullopt
        // has none yet.
        f.bases = {{Base('a'), 10}};
        cases.push_back({"unchanged: kept, its patches announced again", f, Bz2Way::Kept, 40, false,
                         false, 1, 0, false});
    }
    {
        FileFacts f = Facts(100);
        f.madeBz2 = 41;
        f.madeZstd = 39;
        f.bases = {{Base('a'), std::nullopt}, {Base('b'), std::nullopt}};
        cases.push_back({"new version made with its digests: patches from every base", f,
                         Bz2Way::Made, 41, false, false, 0, 2, false});
    }
    {
        FileFacts f = Facts(100);
        f.zstdObject = 39;
        f.bases = {{Base('a'), std::nullopt}};
        cases.push_back({"changed, its objects in OUT but no .bz2: compressed again", f,
                         Bz2Way::Compressed, 0, false, false, 0, 1, true});
    }
    {
        FileFacts f = Facts(100);
        f.contentBz2 = 42;
        f.zstdObject = 39;
        // The base has no patch, yet none is planned, because the version is not marked as
        // restored.
        f.bases = {{Base('a'), std::nullopt}};
        cases.push_back({"a staged release's file: copied, no patch made again", f, Bz2Way::Copied,
                         42, false, false, 0, 0, false});
    }
    {
        FileFacts f = Facts(100);
        f.contentBz2 = 42;
        f.zstdObject = 39;
        // This flag makes the difference from the case above: a patch from 'a' is now planned,
        // while the one from 'b' is kept.
        f.restored = true;
        f.bases = {{Base('a'), std::nullopt}, {Base('b'), 12}};
        cases.push_back({"a version brought back: copied, patches to it from the others", f,
                         Bz2Way::Copied, 42, false, false, 1, 1, false});
    }
    {
        FileFacts f = Facts(100);
        // With no zstdObject set, the file must be read again although its .bz2 stays.
        f.published = 40;
        cases.push_back({"unchanged but its zstd object is gone: made again", f, Bz2Way::Kept, 40,
                         true, false, 0, 0, true});
    }
    {
        // Exactly at the threshold, where a description is already due.
        FileFacts f = Facts(kDescribedFrom);
        f.published = 4000;
        f.zstdObject = 3900;
        cases.push_back({"a large file without its description: described", f, Bz2Way::Kept, 4000,
                         false, true, 0, 0, true});
        // The same facts plus the description, so the changed plan is due to it alone.
        f.knownChunks = chunks;
        cases.push_back({"a large file whose description OUT holds: nothing to make", f,
                         Bz2Way::Kept, 4000, false, false, 0, 0, false});
    }
    {
        FileFacts f = Facts(100);
        f.madeBz2 = 41;
        f.madeZstd = 39;
        // A base of 4 GiB: its patch is neither kept nor planned, though the file itself has only
        // 100 bytes.
        f.bases = {{Base('a', uint64_t{1} << 32), std::nullopt}};
        cases.push_back({"a base beyond the patch window: no patch from it", f, Bz2Way::Made, 41,
                         false, false, 0, 0, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilePlan plan = PlanFile(c.facts, kSha);
        EXPECT_EQ(plan.bz2, c.bz2);
        EXPECT_EQ(plan.compressedSize, c.compressedSize);
        EXPECT_EQ(plan.makeZstd, c.makeZstd);
        EXPECT_EQ(plan.makeChunks, c.makeChunks);
        EXPECT_EQ(plan.patches.size(), c.patchesKept);
        EXPECT_EQ(plan.patchFrom.size(), c.patchesToMake);
        EXPECT_EQ(plan.ReadAgain(), c.readAgain);
        EXPECT_EQ(plan.Changed(), c.bz2 != Bz2Way::Kept);
        // A kept patch must lead to this version, not merely start from one of its bases.
        for (const PatchEntry& p : plan.patches)
            EXPECT_EQ(p.sha256, kSha);
    }
}

} // namespace
} // namespace qm::publish
