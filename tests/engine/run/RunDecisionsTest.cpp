// What a pass over the list does, and which revisions a run keeps.
#include "engine/run/RunDecisions.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Tables of plain values go into PlanPass, PlanRevisions and PlanListWays, and what comes back is
// compared with the expected plan, so no server, client folder or worker is set up. Each test
// holds its own table and shares no state with the others. Each check prints the case's name,
// since a failure inside the loop would not otherwise tell which row broke.
TEST(RunDecisions, WhatAPassOverTheListDoes) {
    struct Case {
        const char* name;
        ListSettings list;
        bool firstPass;
        bool fullCheck;
        // Compared with the list's revision as a signed number: 10 against 9 makes the ordinary
        // files due, 10 against 10 does not, and -1 against -5 does.
        int32_t atRevision;
        // On the first pass hosts and self follow the list's own two flags whatever the revision:
        // at 10 against 10 both stay true while ordinary is false. On a later pass both are false
        // although the list sets the flags.
        bool hosts, self, ordinary;
    } cases[] = {
        {"a newer list", {10, true, true}, true, false, 9, true, true, true},
        {"the same revision", {10, true, true}, true, false, 10, true, true, false},
        {"a lower list: never checked for it",
         {10, false, false},
         true,
         false,
         12,
         false,
         false,
         false},
        {"the check button checks anyway", {10, false, false}, true, true, 12, false, false, true},
        {"negative revisions compare as numbers",
         {-1, false, false},
         true,
         false,
         -5,
         false,
         false,
         true},
        {"no host lines asked for, no self entry",
         {10, false, false},
         true,
         false,
         9,
         false,
         false,
         true},
        {"a list republished during the run: files only",
         {11, true, true},
         false,
         false,
         9,
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        const PassPlan plan = PlanPass(c.list, c.firstPass, c.fullCheck, c.atRevision);
        EXPECT_EQ(plan.hosts, c.hosts) << c.name;
        EXPECT_EQ(plan.self, c.self) << c.name;
        EXPECT_EQ(plan.ordinaryFiles, c.ordinary) << c.name;
    }
}

TEST(RunDecisions, WhichRevisionsAreKept) {
    struct Case {
        const char* name;
        // The two stored revisions are decided apart: with at 5, signedAt 4 and a signed list 5,
        // only the signed one is stored.
        int32_t at, signedAt, list;
        bool listSigned, completed;
        // In these rows heldBack goes by `at`, not by signedAt: an uncompleted run of list 5 is
        // held back from 4, but not from 5, even with signedAt still at 4.
        bool storeAt, storeSigned, heldBack;
    } cases[] = {
        {"newer, completed", 4, 0, 5, false, true, true, false, false},
        {"newer and signed", 4, 4, 5, true, true, true, true, false},
        {"signed, AtRevision already there", 5, 4, 5, true, true, false, true, false},
        {"unsigned list: SignedRevision stays", 4, 4, 5, false, true, true, false, false},
        {"never lowered", 7, 7, 5, true, true, false, false, false},
        {"the same", 5, 5, 5, true, true, false, false, false},
        {"not completed: held back", 4, 4, 5, true, false, false, false, true},
        {"not completed, nothing newer", 5, 4, 5, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        const RevisionPlan plan =
            PlanRevisions(c.at, c.signedAt, c.list, c.listSigned, c.completed);
        EXPECT_EQ(plan.storeAt, c.storeAt) << c.name;
        EXPECT_EQ(plan.storeSigned, c.storeSigned) << c.name;
        EXPECT_EQ(plan.heldBack, c.heldBack) << c.name;
    }
}

TEST(RunDecisions, TheWaysToTheListAPointerNames) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
    ListPointer pointer;
    pointer.revision = 3;
    pointer.listSha256 = c;
    pointer.listSize = 900;
    // The patch is picked by the digest it starts from, not by its place here: a client that keeps
    // `a` gets the second entry, of size 70.
    pointer.patches = {{b, 40}, {a, 70}};
    const std::string object = "objects/" + c + ".zst";
    struct Case {
        const char* name;
        std::string kept;
        // The order counts, and -1 stands for the plain list, whose size the pointer does not
        // give.
        std::vector<std::string> ways; // name:size, "kept" for the kept list
    } cases[] = {
        {"the list kept is the one named", c, {"kept"}},
        {"a patch from the list kept",
         b,
         {"objects/" + b + "-" + c + ".zst:40", object + ":900", "files.lst.bz2:-1"}},
        {"an older list kept, with a patch of its own",
         a,
         {"objects/" + a + "-" + c + ".zst:70", object + ":900", "files.lst.bz2:-1"}},
        {"a list kept that no patch starts from", d, {object + ":900", "files.lst.bz2:-1"}},
        {"no list kept", "", {object + ":900", "files.lst.bz2:-1"}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> ways;
        // Flattening each step to a string lets one comparison check names, sizes, order and that
        // no extra way follows; a kept list's name and size are left out.
        for (const ListStep& step : PlanListWays(pointer, k.kept))
            ways.push_back(step.way == ListWay::Kept ? "kept"
                                                     : step.name + ":" + std::to_string(step.size));
        EXPECT_EQ(ways, k.ways) << k.name;
    }
}

} // namespace
} // namespace qm
