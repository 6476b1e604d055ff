#include "tools/publish/PublishPlan.h"

#include "engine/delivery/ZstdUnpack.h"
#include "tools/publish/ChunkWriter.h"

namespace qm::publish {

namespace {

Bz2Way Bz2WayOf(const FileFacts& f, uint64_t& size) {
    for (const auto& [known, way] : {std::pair{f.published, Bz2Way::Kept},
                                     {f.madeBz2, Bz2Way::Made},
                                     {f.contentBz2, Bz2Way::Copied}})
        if (known) {
            size = *known;
            return way;
        }
    return Bz2Way::Compressed;
}

} // namespace

FilePlan PlanFile(const FileFacts& f, const std::string& sha256) {
    FilePlan plan;
    plan.bz2 = Bz2WayOf(f, plan.compressedSize);
    if (const std::optional<uint64_t> zstd = f.madeZstd ? f.madeZstd : f.zstdObject)
        plan.zstdSize = *zstd;
    else
        plan.makeZstd = true;
    plan.chunks = f.madeChunks ? f.madeChunks : f.knownChunks;
    plan.makeChunks = !plan.chunks && f.size >= kDescribedFrom;
    // A version new to OUT gets patches from the earlier ones; one copied
    // from under its content's name (a staged release's) has them already,
    // unless it comes back from the history.
    const bool newVersion = plan.bz2 == Bz2Way::Made || plan.bz2 == Bz2Way::Compressed ||
                            (plan.bz2 == Bz2Way::Copied && f.restored);
    for (const FileFacts::Base& base : f.bases) {
        if (base.patch)
            plan.patches.push_back(
                {sha256, base.version.sha256, base.version.md5, static_cast<int64_t>(*base.patch)});
        else if (newVersion && f.size <= static_cast<uint64_t>(kLargestPatchedFile) &&
                 base.version.size <= static_cast<uint64_t>(kLargestPatchedFile))
            plan.patchFrom.push_back(base.version);
    }
    return plan;
}

} // namespace qm::publish
