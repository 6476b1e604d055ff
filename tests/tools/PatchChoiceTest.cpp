// Which patches to a new version the list announces: those a player would
// take, the cheapest way from their base. From tables of versions and sizes.
#include "tools/publish/PatchChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::publish {
namespace {

// Versions are named by one letter, "n" the new one; a patch "ab:70" makes
// b from a in 70 bytes. A version's digests are its letter repeated to the
// digests' lengths, which tell the launcher which kind it holds.
PatchEntry Patch(const std::string& spec) {
    const char base = spec[0], made = spec[1];
    return {std::string(64, made), std::string(64, base), std::string(32, base),
            std::stoll(spec.substr(3))};
}

std::vector<PatchEntry> Patches(const std::vector<std::string>& specs) {
    std::vector<PatchEntry> patches;
    for (const std::string& spec : specs)
        patches.push_back(Patch(spec));
    return patches;
}

struct Case {
    const char* name;
    std::vector<std::string> made;  // the newest base first
    std::vector<std::string> links; // from each version to the next: a, b, c, then the newest
    std::vector<std::string> kept;
    std::vector<bool> worth;
};

TEST(PatchChoice, AnOlderBasesPatchOnlyWhereItCostsLessThanTheWayWithoutIt) {
    const std::vector<Case> cases = {
        {"no chain: every patch", {"cn:100", "bn:150", "an:190"}, {}, {}, {true, true, true}},
        {"the newest base's patch, however large", {"cn:900"}, {"bc:10"}, {}, {true}},
        {"one link and the newest patch cost less",
         {"cn:100", "bn:150"},
         {"bc:40"},
         {},
         {true, false}},
        {"as much as the chain: no player saves a byte",
         {"cn:100", "bn:140"},
         {"bc:40"},
         {},
         {true, false}},
        {"less than the chain", {"cn:100", "bn:139"}, {"bc:40"}, {}, {true, true}},
        // a: its link to b and b's own patch (120) beat the chain through c
        // (10 + 40 + 100) and its own 135.
        {"through a newer version's kept patch",
         {"cn:100", "bn:120", "an:135"},
         {"ab:10", "bc:40"},
         {},
         {true, true, false}},
        // a's link leads nowhere: its patch is the only way from a.
        {"a chain with a link missing", {"cn:100", "an:300"}, {"ab:10"}, {}, {true, true}},
        // b's patch was announced by an earlier publish, which left it in OUT.
        {"a patch announced already", {"cn:100", "an:130"}, {"ab:5"}, {"bn:60"}, {true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorthAnnouncing(Patches(c.made), Patches(c.links), Patches(c.kept)), c.worth)
            << c.name;
}

} // namespace
} // namespace qm::publish
