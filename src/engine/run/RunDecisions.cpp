#include "engine/run/RunDecisions.h"

namespace qm {

PassPlan PlanPass(const ListSettings& list, bool firstPass, bool fullCheck, int32_t atRevision) {
    PassPlan plan;
    plan.hosts = firstPass && list.modHosts;
    plan.self = firstPass && list.hasSelf;
    plan.ordinaryFiles = fullCheck || atRevision < list.revision;
    return plan;
}

RevisionPlan PlanRevisions(int32_t atRevision, int32_t signedRevision, int32_t listRevision,
                           bool listSigned, bool completed) {
    const bool newer = atRevision < listRevision;
    const bool newerSigned = listSigned && signedRevision < listRevision;
    RevisionPlan plan;
    if (!completed) {
        plan.heldBack = newer;
        return plan;
    }
    plan.storeAt = newer;
    plan.storeSigned = newerSigned;
    return plan;
}

std::vector<ListStep> PlanListWays(const ListPointer& pointer, const std::string& keptSha256,
                                   const std::string& plainList) {
    if (!keptSha256.empty() && keptSha256 == pointer.listSha256)
        return {{ListWay::Kept, "", -1}};
    std::vector<ListStep> ways;
    for (const ListPointer::Patch& patch : pointer.patches)
        if (!keptSha256.empty() && patch.baseSha256 == keptSha256) {
            ways.push_back(
                {ListWay::Patch, ListPatchPath(keptSha256, pointer.listSha256), patch.size});
            break;
        }
    ways.push_back({ListWay::Object, ListObjectPath(pointer.listSha256), pointer.listSize});
    ways.push_back({ListWay::Plain, plainList, -1});
    return ways;
}

} // namespace qm
