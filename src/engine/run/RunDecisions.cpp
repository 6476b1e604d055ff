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

} // namespace qm
