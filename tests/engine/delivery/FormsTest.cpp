// What a stale file is fetched as, and what follows a form that fails.
#include "engine/delivery/Forms.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const std::string kSha(64, 'a');     // the file the list names
const std::string kBase(64, 'b');    // the version a patch starts from
const std::string kBaseMd5(32, 'c'); // the same, by its MD5
const std::string kOtherMd5(32, 'd');

ListForms Published(bool objects, bool zstd, bool patch) {
    ListForms forms;
    if (objects)
        forms.objects = "objects/";
    if (zstd)
        forms.zstdObjects[kSha] = 70;
    if (patch)
        forms.patches.emplace(kSha, PatchEntry{kSha, kBase, kBaseMd5, 9});
    return forms;
}

TEST(Forms, SmallestFirstAndThePlainNameLast) {
    const ListEntry entry{"system\\a.u", kOtherMd5, "100", kSha};
    const std::string patch = "objects/" + kBase + "-" + kSha + ".zst";
    const std::string zstd = "objects/" + kSha + ".zst";
    const std::string bzip2 = "objects/" + kSha + ".bz2";
    const std::string plain = "system/a.u.bz2";
    struct Case {
        const char* name;
        ListForms forms;
        ListEntry entry;
        std::string found;
        bool listSigned;
        std::vector<std::string> names;
    } cases[] = {
        {"every form, the player's file the patch's base by MD5",
         Published(true, true, true),
         entry,
         kBaseMd5,
         false,
         {patch, zstd, bzip2, plain}},
        {"signed: the base told by its SHA-256",
         Published(true, true, true),
         entry,
         kBase,
         true,
         {patch, zstd, bzip2, plain}},
        {"signed: an MD5 does not tell the base",
         Published(true, true, true),
         entry,
         kBaseMd5,
         true,
         {zstd, bzip2, plain}},
        {"the player has another version",
         Published(true, true, true),
         entry,
         kOtherMd5,
         false,
         {zstd, bzip2, plain}},
        {"the player has no file",
         Published(true, true, true),
         entry,
         "",
         false,
         {zstd, bzip2, plain}},
        {"no zstd object", Published(true, false, false), entry, "", false, {bzip2, plain}},
        {"no objects folder: the plain name only",
         Published(false, true, true),
         entry,
         kBaseMd5,
         false,
         {plain}},
        {"an entry without SHA-256",
         Published(true, true, true),
         ListEntry{"system\\a.u", kOtherMd5, "100", ""},
         kBaseMd5,
         false,
         {plain}},
        {"a path outside the client: never fetched",
         Published(true, true, true),
         ListEntry{"..\\a.u", kOtherMd5, "100", kSha},
         kBaseMd5,
         false,
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const FormPlan& form : FormsFor(c.entry, 100, c.found, c.listSigned, c.forms))
            names.push_back(form.name);
        EXPECT_EQ(names, c.names) << c.name;
    }
}

TEST(Forms, SizesAndTheNamesCopiesAreKeptUnder) {
    const std::vector<FormPlan> forms = FormsFor({"a.u", kOtherMd5, "100", kSha}, 100, kBaseMd5,
                                                 false, Published(true, true, true));
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_EQ(forms[0].kind, SourceKind::Patch);
    EXPECT_EQ(forms[0].size, 9);
    EXPECT_EQ(forms[1].kind, SourceKind::ZstdObject);
    EXPECT_EQ(forms[1].size, 70);
    // The bzip2 object's copy keeps the name earlier releases gave it.
    EXPECT_EQ(forms[2].kind, SourceKind::Bzip2);
    EXPECT_EQ(forms[2].copyKey, "objects/" + kSha);
    EXPECT_EQ(forms[2].size, 100);
    EXPECT_EQ(forms[3].copyKey, "a.u.bz2");
}

TEST(Forms, WhatFollowsAFailedForm) {
    using K = FailureKind;
    using S = SourceKind;
    struct Case {
        const char* name;
        FormFailure failure;
        NextStep step;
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
        const AfterFailure after = DecideAfterFailure(c.failure);
        EXPECT_EQ(after.step, c.step) << c.name;
        EXPECT_EQ(after.dropCopy, c.dropCopy) << c.name;
    }
}

} // namespace
} // namespace qm
