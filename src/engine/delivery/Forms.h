// What a stale file is fetched as, and what follows when a form of it
// fails: the delivery's decisions, as plain functions. The pipeline carries
// them out.
#pragma once

#include "engine/delivery/Failure.h"
#include "engine/list/ListEntry.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qm {

// The forms a file may come in, the smallest first.
enum class SourceKind {
    Patch,      // zstd patches that make it out of the client file as it is: one, or a
                // chain through versions the list names
    Parts,      // the chunks the client file holds still, and the frames of the others,
                // asked for as ranges of the file's parts
    ZstdObject, // the whole file as zstd, under the name of its content
    Bzip2,      // the whole file as bzip2: under its content's name, or its plain one
};

// What the list announces beyond its file sections: where its files stand
// under the names of their content, and the smaller forms it has there.
struct ListForms {
    // "objects/", or empty: only the plain names.
    std::string objects;
    // zstd objects (their sizes) by the SHA-256 of the file, and patches by
    // the SHA-256 of the file they make, and by that of the file and of the
    // MD5 they start from.
    std::map<std::string, int64_t> zstdObjects;
    std::multimap<std::string, PatchEntry> patches;
    std::multimap<std::string, PatchEntry> patchesFrom;
    std::multimap<std::string, PatchEntry> patchesFromMd5;
    // The descriptions by chunks, by the SHA-256 of the file.
    std::map<std::string, ChunksEntry> chunks;
    void AddPatch(const PatchEntry& patch);
};

class TListFile;

// The zstd objects and patches the list announces, where it names the
// objects' folder they live in (below the server's base); a line of another
// form is passed over: the file still comes as bzip2.
ListForms ReadListForms(TListFile& reader);

// The longest chain of patches looked for: ten releases back and then some.
inline constexpr size_t kLongestChain = 32;
// Ways by patches tried for one file, no two sharing a patch.
inline constexpr size_t kPatchWays = 2;

// The ways by patches from the file the player has (`found`, the digest the
// check judged it by, SHA-256 or MD5 as its length tells) to the file with
// `sha256`: each one patch or a chain
// of them through versions the list names, the fewest bytes first, no two
// sharing a patch, each costing less than `ceiling` bytes in all (the next
// form's, so that a chain is never dearer than the object). At most `most`.
std::vector<std::vector<PatchEntry>> PatchWays(const std::string& found, const std::string& sha256,
                                               const ListForms& forms, int64_t ceiling,
                                               size_t most = kPatchWays);

// One patch of a chain before its last, and the file it makes.
struct FormLink {
    std::string name; // below the server's base, also what its copy is named after
    int64_t size = 0;
    ExpectedContent makes;
};

// One form to fetch a file as.
struct FormPlan {
    SourceKind kind = SourceKind::Bzip2;
    // Below the server's base: "objects/<sha256>.zst", "system/a.u.bz2"; for
    // parts, their description ("objects/<index sha256>.cdx").
    std::string name;
    // What its copy is named after, below the server's base, so that a
    // partial download is only ever continued into the same content.
    std::string copyKey;
    int64_t size = 0; // as announced; 0 says nothing
    // A chain of patches: the links before this one, in the order applied.
    std::vector<FormLink> before;
    // Parts: where their frames are ("objects/<parts sha256>.zsc"), below
    // the server's base, and the description's SHA-256. What they fetch is
    // told by the description alone; `size` is the description's.
    std::string parts;
    std::string indexSha256;
    // What it fetches in all.
    int64_t Total() const;
};

// The forms of a stale file in the order tried, smallest first: the ways by
// patches from the file the player has (`found`, the digest the check
// judged it by) that cost less than the zstd object; where the player has a
// file (any version) and the list describes the file by its chunks, its
// parts; the zstd object and the bzip2 object, where the list names objects
// and the entry its SHA-256; its plain `<path>.bz2` last, as every list
// names it. None for an entry whose path leads outside the
// client: it is never fetched. `size` is the entry's compressed size.
std::vector<FormPlan> FormsFor(const ListEntry& entry, int64_t size, const std::string& found,
                               const ListForms& forms);

// A form that failed: while it was fetched, or while it was unpacked and
// judged; whether its copy came (in part) from an earlier try that was not
// fetched again yet, and whether another form is left.
struct FormFailure {
    FailureKind kind = FailureKind::Refused;
    SourceKind form = SourceKind::Bzip2;
    bool unpacking = false;
    bool copyFromEarlier = false;
    bool nextLeft = false;
};

enum class NextStep {
    NextForm,   // the next form, at once
    FetchAgain, // the same form once more, from the start
    Fail,       // the file fails with this failure
};

struct AfterFailure {
    NextStep step = NextStep::Fail;
    // The copy goes: it is wrong, or of no use any more. A copy that may be
    // right (a full disk stopped its unpacking) stays for the next run, and
    // so does what arrived of a transfer.
    bool dropCopy = false;
};

// A form that is not there gives way to the next at once. A copy that turns
// out wrong is fetched once more when it came from an earlier try, else it
// gives way to the next form; so does a patch whose base could not be read.
// A new file that cannot be written beside the client's could not be for
// any form.
AfterFailure DecideAfterFailure(const FormFailure& failure);

} // namespace qm
