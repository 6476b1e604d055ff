#include "tools/publish/PatchChoice.h"

#include "engine/delivery/Forms.h"

namespace qm::publish {

std::vector<bool> WorthAnnouncing(const std::vector<PatchEntry>& made,
                                  const std::vector<PatchEntry>& links,
                                  const std::vector<PatchEntry>& kept) {
    // The ways as the launcher weighs them: every patch the list would
    // announce beside the one in question.
    ListForms forms;
    for (const std::vector<PatchEntry>* patches : {&links, &kept})
        for (const PatchEntry& p : *patches)
            forms.AddPatch(p);
    std::vector<bool> worth;
    for (const PatchEntry& p : made) {
        // A way that costs as much saves no player a byte either.
        const bool cheaper = PatchWays(p.baseSha256, p.sha256, forms, p.size + 1, 1).empty();
        worth.push_back(cheaper);
        if (cheaper)
            forms.AddPatch(p);
    }
    return worth;
}

} // namespace qm::publish
