// The run's decisions that hang on the list and on how the run went, as
// plain functions: what a pass over the list does, and which revisions the
// run keeps at its end. The run carries their results out.
#pragma once

#include "engine/list/ListPointer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// What a pass over the list does, in this order: the list's host lines
// (when it asks for them) and the launcher's own entry (when it has one) on
// the first pass only, the critical files always, the ordinary ones on a
// full check or when the list's revision is newer than the one completed.
struct PassPlan {
    bool hosts = false;
    bool self = false;
    bool ordinaryFiles = false;
};

struct ListSettings {
    int32_t revision = 0;
    bool modHosts = false; // "ModHosts" is 1
    bool hasSelf = false;  // the "self" section has an entry
};

PassPlan PlanPass(const ListSettings& list, bool firstPass, bool fullCheck, int32_t atRevision);

// Which revisions the run keeps at its end. Never one lower than it was
// handed; none when the update did not complete, which the log says when it
// holds back a newer AtRevision (the next start checks the ordinary files
// again instead of trusting them).
struct RevisionPlan {
    bool storeAt = false;     // AtRevision becomes the list's
    bool storeSigned = false; // SignedRevision does
    bool heldBack = false;    // a newer AtRevision is not stored: the update did not complete
};

RevisionPlan PlanRevisions(int32_t atRevision, int32_t signedRevision, int32_t listRevision,
                           bool listSigned, bool completed);

// The ways to the list a pointer names, the cheapest first: the list kept
// from an earlier run when it is that one, and nothing else then; else a
// patch from the kept list where the pointer announces one, the list's zstd
// object, and last the plain list that every server publishes.
enum class ListWay { Kept, Patch, Object, Plain };
struct ListStep {
    ListWay way = ListWay::Plain;
    std::string name;  // below the server's base; empty for the kept list
    int64_t size = -1; // as the pointer announces it; -1: not announced
};

std::vector<ListStep> PlanListWays(const ListPointer& pointer, const std::string& keptSha256,
                                   const std::string& plainList = kListFile);

} // namespace qm
