// What a stale file is fetched as, and what follows a form that fails.
#include "engine/delivery/Forms.h"
#include "engine/list/UpdateList.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const std::string kSha(64, 'a');     // the file the list names
const std::string kBase(64, 'b');    // the version a patch starts from
const std::string kBaseMd5(32, 'c'); // the same, by its MD5
// Used both as the MD5 in the list's entry and as a found digest that is no patch's base.
const std::string kOtherMd5(32, 'd');

// The flags are independent: without objects the zstd object and the patch are still announced,
// but there is no folder to fetch them from, which is how the plain-name-only case is made.
ListForms Published(bool objects, bool zstd, bool patch) {
    ListForms forms;
    if (objects)
        forms.objects = "objects/";
    if (zstd)
        forms.zstdObjects[kSha] = 70;
    // The order is the SHA-256 of the version made, the base's SHA-256, the base's MD5, then the
    // patch's size in bytes.
    if (patch)
        forms.AddPatch({kSha, kBase, kBaseMd5, 9});
    return forms;
}

// Names are compared as a whole ordered vector, so a form too many, one missing or two swapped
// each fail the case. The order matters because a later form is what is tried when an earlier one
// fails.
TEST(Forms, SmallestFirstAndThePlainNameLast) {
    const ListEntry entry{"system\\a.u", kOtherMd5, "100", kSha};
    // A patch's name puts the base first and the version made second, the reverse of their order
    // in PatchEntry.
    const std::string patch = "objects/" + kBase + "-" + kSha + ".zst";
    const std::string zstd = "objects/" + kSha + ".zst";
    const std::string bzip2 = "objects/" + kSha + ".bz2";
    // The plain name is the list's own path with its backslash turned into a slash and ".bz2"
    // added; it needs neither the objects folder nor a SHA-256.
    const std::string plain = "system/a.u.bz2";
    // Described by its chunks as well.
    ListForms chunked = Published(true, true, true);
    // The second value, 64 times 'c', is the one that names the index file expected below.
    chunked.chunks[kSha] = {kSha, std::string(64, 'c'), 900, std::string(64, 'd'), 5000};
    const std::string index = "objects/" + std::string(64, 'c') + ".cdx";
    struct Case {
        const char* name;
        ListForms forms;
        ListEntry entry;
        // The digest of the player's file, as MD5 or SHA-256, or empty when there is no such file.
        // An empty one rules out both the patch and the chunk index, since each builds on bytes
        // already there.
        std::string found;
        std::vector<std::string> names;
    } cases[] = {
        {"every form, the player's file the patch's base by MD5",
         Published(true, true, true),
         entry,
         kBaseMd5,
         {patch, zstd, bzip2, plain}},
        {"the base told by its SHA-256",
         Published(true, true, true),
         entry,
         kBase,
         {patch, zstd, bzip2, plain}},
        {"the player has another version",
         Published(true, true, true),
         entry,
         kOtherMd5,
         {zstd, bzip2, plain}},
        {"another version, described by chunks: its parts before the object",
         chunked,
         entry,
         kOtherMd5,
         {index, zstd, bzip2, plain}},
        {"the patch's base, described by chunks: the patch, then the parts",
         chunked,
         entry,
         kBaseMd5,
         {patch, index, zstd, bzip2, plain}},
        {"no file, described by chunks: the object, which a fresh install takes whole",
         chunked,
         entry,
         "",
         {zstd, bzip2, plain}},
        {"the player has no file", Published(true, true, true), entry, "", {zstd, bzip2, plain}},
        {"no zstd object", Published(true, false, false), entry, "", {bzip2, plain}},
        {"no objects folder: the plain name only",
         Published(false, true, true),
         entry,
         kBaseMd5,
         {plain}},
        {"an entry without SHA-256",
         Published(true, true, true),
         ListEntry{"system\\a.u", kOtherMd5, "100", ""},
         kBaseMd5,
         {plain}},
        {"a path outside the client: never fetched",
         Published(true, true, true),
         ListEntry{"..\\a.u", kOtherMd5, "100", kSha},
         kBaseMd5,
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const FormPlan& form : FormsFor(c.entry, 100, c.found, c.forms))
            names.push_back(form.name);
        EXPECT_EQ(names, c.names) << c.name;
    }
}

TEST(Forms, SizesAndTheNamesCopiesAreKeptUnder) {
    const std::vector<FormPlan> forms =
        FormsFor({"a.u", kOtherMd5, "100", kSha}, 100, kBaseMd5, Published(true, true, true));
    // An assertion rather than an expectation, because the lines below index up to forms[3].
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_EQ(forms[0].kind, SourceKind::Patch);
    EXPECT_EQ(forms[0].size, 9);
    EXPECT_EQ(forms[1].kind, SourceKind::ZstdObject);
    EXPECT_EQ(forms[1].size, 70);
    // The bzip2 object's copy keeps the name earlier releases gave it.
    EXPECT_EQ(forms[2].kind, SourceKind::Bzip2);
    // This key leaves out the ".bz2" that the fetched name carries, while the plain form's key
    // below keeps it. Changing either would leave copies already on disk unfound.
    EXPECT_EQ(forms[2].copyKey, "objects/" + kSha);
    EXPECT_EQ(forms[2].size, 100);
    EXPECT_EQ(forms[3].copyKey, "a.u.bz2");
}

// Versions v0 (the player's) to v4 (the list's), by SHA-256 and MD5, and the
// patches between them that a list announces.
std::string V(int n) {
    // One digit repeated to the length of a SHA-256 in hex, so a version's number can be read back
    // from the first character; n must stay within 0 to 9.
    return std::string(64, static_cast<char>('0' + n));
}
std::string M(int n) {
    return std::string(32, static_cast<char>('0' + n));
}
// Takes from and to in reading order and swaps them into PatchEntry's order. The entry carries no
// MD5 of the version it makes, only that of its base.
PatchEntry P(int from, int to, int64_t size) {
    return {V(to), V(from), M(from), size};
}

// Ways are ranked by the sum of their patches' sizes, and a later way is listed only if it shares
// no patch with an earlier one. With the shortcut from 1 to 4 the way costs 10 + 15 = 25 against
// the chain's 40, and the chain is left out because both begin with the patch from 0 to 1.
TEST(Forms, TheWaysByPatchesFewestBytesFirst) {
    struct Case {
        const char* name;
        std::vector<PatchEntry> patches;
        // The most bytes a way may cost: 400 + 700 = 1100 is over 1000 and gives no way. With
        // INT64_MAX as the ceiling the sum itself must not overflow, as INT64_MAX - 5 plus 10
        // would; a wrapped, negative total would pass for the cheapest.
        int64_t ceiling;
        std::vector<std::string> ways; // each "from>to>..."
    } cases[] = {
        {"one release a patch: the chain",
         {P(0, 1, 10), P(1, 2, 10), P(2, 3, 10), P(3, 4, 10)},
         1000,
         {"0>1>2>3>4"}},
        {"a shortcut that costs less; the chain shares a patch with it",
         {P(0, 1, 10), P(1, 2, 10), P(2, 3, 10), P(3, 4, 10), P(1, 4, 15)},
         1000,
         {"0>1>4"}},
        {"a shortcut that costs more: the chain first, then the shortcut that shares no patch",
         {P(0, 1, 10), P(1, 2, 10), P(2, 3, 10), P(3, 4, 10), P(0, 4, 100)},
         1000,
         {"0>1>2>3>4", "0>4"}},
        {"a broken link: the way round it",
         {P(0, 1, 10), P(2, 3, 10), P(3, 4, 10), P(0, 2, 30)},
         1000,
         {"0>2>3>4"}},
        {"broken for good: no way", {P(0, 1, 10), P(2, 3, 10), P(3, 4, 10)}, 1000, {}},
        {"a circle in what the list announces",
         {P(0, 1, 10), P(1, 0, 10), P(1, 2, 10), P(2, 1, 1), P(2, 4, 10)},
         1000,
         {"0>1>2>4"}},
        {"a base nobody has", {P(5, 4, 1), P(6, 5, 1)}, 1000, {}},
        {"dearer than the object: the object", {P(0, 1, 400), P(1, 4, 700)}, 1000, {}},
        {"the direct patch of today", {P(0, 4, 9)}, 1000, {"0>4"}},
        {"a chain of more bytes than a number holds, under no ceiling: no way",
         {P(0, 1, INT64_MAX - 5), P(1, 4, 10)},
         INT64_MAX,
         {}},
    };
    for (const Case& c : cases) {
        ListForms forms;
        forms.objects = "objects/";
        for (const PatchEntry& p : c.patches)
            forms.AddPatch(p);
        // Each case runs twice, with the player's version told by MD5 and then by SHA-256, and
        // must give the same ways.
        for (const bool listSigned : {false, true}) {
            std::vector<std::string> ways;
            for (const std::vector<PatchEntry>& way :
                 PatchWays(listSigned ? V(0) : M(0), V(4), forms, c.ceiling)) {
                // The text starts with the first patch's base and adds the version each patch
                // makes, so patches from 0 to 1 and from 1 to 4 read "0>1>4".
                std::string text(1, way.front().baseSha256[0]);
                for (const PatchEntry& p : way)
                    text += std::string(">") + p.sha256[0];
                ways.push_back(text);
            }
            EXPECT_EQ(ways, c.ways) << c.name << (listSigned ? " (signed)" : "");
        }
    }
    // The digest's kind is told by its length, whichever the list: a
    // SHA-256 starts from a base's SHA-256, an MD5 from its MD5, and nothing
    // else from either.
    ListForms forms;
    forms.AddPatch(P(0, 4, 9));
    EXPECT_EQ(PatchWays(M(0), V(4), forms, 1000).size(), 1u);
    EXPECT_EQ(PatchWays(V(0), V(4), forms, 1000).size(), 1u);
    // The only patch starts from version 0, so version 1 has no way by either digest.
    EXPECT_TRUE(PatchWays(M(1), V(4), forms, 1000).empty());
    EXPECT_TRUE(PatchWays(V(1), V(4), forms, 1000).empty());
}

// A chain's form names each patch and the version each makes, judged by its
// SHA-256 and by the MD5 the next patch starts from.
TEST(Forms, AChainIsOneFormThatNamesEachVersion) {
    ListForms forms;
    forms.objects = "objects/";
    // At 500 bytes the whole object is dearer than the three patches together, so the chain comes
    // first.
    forms.zstdObjects[V(3)] = 500;
    for (const PatchEntry& p : {P(0, 1, 10), P(1, 2, 20), P(2, 3, 30)})
        forms.AddPatch(p);
    const std::vector<FormPlan> plans = FormsFor({"a.pak", M(3), "900", V(3)}, 900, M(0), forms);
    // The chain counts as one form, not three; the zstd object, the bzip2 object and the plain
    // name make up the rest.
    ASSERT_EQ(plans.size(), 4u);
    const FormPlan& chain = plans[0];
    EXPECT_EQ(chain.kind, SourceKind::Patch);
    // The form itself stands for the last patch, the one that makes the list's version; the
    // patches to apply first are in before, oldest base first.
    EXPECT_EQ(chain.name, "objects/" + V(2) + "-" + V(3) + ".zst");
    // The total covers the patches in before as well: 10 + 20 + 30.
    EXPECT_EQ(chain.Total(), 60);
    ASSERT_EQ(chain.before.size(), 2u);
    EXPECT_EQ(chain.before[0].name, "objects/" + V(0) + "-" + V(1) + ".zst");
    EXPECT_EQ(chain.before[0].makes.sha256, V(1));
    // The patch from 0 to 1 does not hold this MD5; it comes from the next patch, which names M(1)
    // as its base.
    EXPECT_EQ(chain.before[0].makes.md5, M(1));
    EXPECT_EQ(chain.before[1].makes.sha256, V(2));
    EXPECT_EQ(chain.before[1].makes.md5, M(2));
    EXPECT_EQ(plans[1].kind, SourceKind::ZstdObject);
}

// What the list announces of the smaller forms, where it names a folder
// for them below the server's base; lines of another form are passed over,
// and so is a settings line of "|" alone, which the run's own keys never
// reach when it follows them.
TEST(Forms, ReadFromTheListsOwnSections) {
    const std::string patch = kSha + "|" + kBase + "|" + kBaseMd5 + "|9";
    struct Case {
        const char* name;
        std::string settings;
        std::string zstd;
        std::string patches;
        std::string objects;
        // In the case of lines of another form each line breaks one rule: a negative size, a hash
        // of 63 digits, a field in front, an MD5 of 33 characters, a field too many at the end.
        // None may be counted, and none may make the reader throw.
        size_t zstdObjects, patchCount;
    } cases[] = {
        {"every form", "Objects|objects/", kSha + "|70", patch, "objects/", 1, 1},
        {"the folder's \"/\" added", "Objects|cas", kSha + "|70", patch, "cas/", 1, 1},
        {"no folder: no forms", "", kSha + "|70", patch, "", 0, 0},
        {"a folder above the base", "Objects|../objects/", kSha + "|70", patch, "", 0, 0},
        {"lines of another form", "Objects|objects/",
         kSha + "|-70\n" + kSha.substr(1) + "|70\nx|" + kSha + "|70",
         kSha + "|" + kBase + "|" + kOtherMd5 + "x|9\n" + patch + "|1", "objects/", 0, 0},
        {"a line of \"|\" alone after the run's keys", "Rev|3\nModHosts|0\nObjects|objects/\n|||",
         kSha + "|70", patch, "objects/", 1, 1},
        {"a line of \"|\" alone in a list without the folder", "Rev|3\nModHosts|0\n|||",
         kSha + "|70", patch, "", 0, 0},
        {"a line of \"|\" alone before the folder's", "Rev|3\nModHosts|0\n|\nObjects|objects/",
         kSha + "|70", patch, "", 0, 0},
    };
    for (const Case& c : cases) {
        // The settings come first in the text, and a "|" line among them hides only what follows
        // it: Objects before it is read, Objects after it is not, and then the zstd and patch
        // lines count for nothing.
        TListFile reader =
            TListFile::FromText("[settings]\n" + c.settings + "\n[/settings]\n[zstd]\n" + c.zstd +
                                "\n[/zstd]\n[patches]\n" + c.patches + "\n[/patches]\n");
        ListForms forms;
        ASSERT_NO_THROW(forms = ReadListForms(reader)) << c.name;
        EXPECT_EQ(forms.objects, c.objects) << c.name;
        EXPECT_EQ(forms.zstdObjects.size(), c.zstdObjects) << c.name;
        EXPECT_EQ(forms.patches.size(), c.patchCount) << c.name;
    }
}

TEST(Forms, WhatFollowsAFailedForm) {
    using K = FailureKind;
    using S = SourceKind;
    struct Case {
        const char* name;
        // In these rows the second flag is set for a copy from an earlier try, and the last where
        // another form is left.
        FormFailure failure;
        NextStep step;
        // Whether the fetched copy is thrown away. A copy found wrong or damaged must go, or the
        // next try would take it up again; after a full disk it is kept, as nothing speaks against
        // its bytes.
        bool dropCopy;
    } cases[] = {
        {"not there, another form left",
         {K::Refused, S::Patch, false, false, true},
         NextStep::NextForm,
         false},
        {"not there, nothing left",
         {K::Refused, S::Bzip2, false, false, false},
         NextStep::Fail,
         false},
        {"unreachable: the pass ends, what arrived stays",
         {K::Unreachable, S::ZstdObject, false, false, true},
         NextStep::Fail,
         false},
        {"the copy cannot be written",
         {K::NotWritten, S::Bzip2, false, false, true},
         NextStep::Fail,
         false},
        {"wrong, from an earlier try",
         {K::Mismatch, S::Bzip2, true, true, true},
         NextStep::FetchAgain,
         true},
        {"damaged, from an earlier try",
         {K::NotUnpacked, S::ZstdObject, true, true, false},
         NextStep::FetchAgain,
         true},
        {"wrong, fetched whole",
         {K::Mismatch, S::ZstdObject, true, false, true},
         NextStep::NextForm,
         true},
        {"wrong, fetched whole, nothing left",
         {K::Mismatch, S::Bzip2, true, false, false},
         NextStep::Fail,
         true},
        {"a patch whose base cannot be read",
         {K::NotWritten, S::Patch, true, false, true},
         NextStep::NextForm,
         true},
        {"a new file that cannot be written",
         {K::NotWritten, S::ZstdObject, true, false, true},
         NextStep::Fail,
         true},
        {"a full disk keeps the copy",
         {K::DiskFull, S::Patch, true, true, true},
         NextStep::Fail,
         false},
    };
    for (const Case& c : cases) {
        // One kind can lead to different steps. NotWritten ends the pass and keeps the copy when
        // the copy itself could not be written, moves to the next form when a patch's base could
        // not be read, and ends the pass but drops the copy when the new file could not be
        // written. A bad copy from an earlier try is fetched again even with no other form left.
        const AfterFailure after = DecideAfterFailure(c.failure);
        EXPECT_EQ(after.step, c.step) << c.name;
        EXPECT_EQ(after.dropCopy, c.dropCopy) << c.name;
    }
}

} // namespace
} // namespace qm
