// What quillmark-publish does: a client folder turned into what the update
// server serves, files.lst.bz2 and one .bz2 per file, on a server that may be
// serving players all the while.
#pragma once

#include "common/StopFlag.h"
#include "tools/publish/History.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::publish {

// Something the launcher would refuse or mishandle, or an option that cannot
// be: nothing is written; names the file or option.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string source;                // the client folder
    std::string out;                   // the server folder
    std::vector<std::string> critical; // glob patterns over paths with "/"
    std::vector<std::string> excludes; // never published
    std::vector<std::string> includes; // published although excluded by default
    std::string self;                  // the launcher's executable, if any
    std::vector<std::string> hosts;    // host lines "address|host name"
    std::optional<int32_t> rev;        // default: the published one + 1 when the list changes
    bool force = false;                // a --rev not above the published one all the same
    bool dryRun = false;               // say what would change, write nothing
    bool prune = false;                // delete .bz2 files that neither list names
    bool modHosts = false;
    unsigned jobs = 1;
    // A key file made by --keygen: the list is signed with it and its
    // entries carry SHA-256 fields. Empty: an unsigned list, as ever.
    std::string signKey;
    // Over an OUT whose list is signed, a list that its players refuse is
    // refused unless one of these says it is meant: an unsigned one
    // (`dropSignature`), or one signed with another key (`changeKey`, which
    // needs signKey: the new key).
    bool dropSignature = false;
    bool changeKey = false;
    // Where the versions published before are kept, for patches from the
    // last `patchedVersions` of them to each changed file. Empty: no
    // patches.
    std::string history;
    size_t patchedVersions = kPatchedVersions;
    // How many releases back the list announces the patches one release
    // made from the one before (chains for players further behind).
    size_t patchChain = kPatchChain;
    // Published as the next release without releasing it: its files go up
    // under the names of their content and the pointer announces its list
    // as staged, while the list players update by stays as it is. A publish
    // of the same source without it releases it.
    bool stage = false;
    // The channel whose release this is, beside the live one in the same
    // OUT (its own list and pointer, every object shared); empty: the live
    // channel.
    std::string channel;
    // How many releases back a rollback reaches: the history keeps their
    // lists and every file's content.
    size_t keepReleases = kKeptReleases;
    // Patches at the quick level only (a rollback, which must be quick
    // where the release it replaces was bad).
    bool quickPatches = false;
};

struct Progress {
    uint64_t bytesDone = 0, bytesTotal = 0; // bytes of the source read
    size_t filesDone = 0, filesTotal = 0;
};

struct Summary {
    int32_t rev = 0;
    std::optional<int32_t> publishedRev;
    bool nothingChanged = false; // the published list stands as it is: nothing written
    size_t files = 0;
    // List paths (with "\"), each compared with the published list.
    std::vector<std::string> added, changed, removed;
    size_t kept = 0;
    std::vector<std::string> leftOut;  // files left out by default
    std::vector<std::string> warnings; // patterns that matched no file
    std::vector<std::string> stale;    // files in OUT that neither list names
    bool historyStarted = false;       // --history named no history yet: this publish starts it
    size_t patches = 0;                // patches made by this publish
    size_t patchesTooLarge = 0;        // patches not kept: more than half the .bz2
    size_t patchesChainCheaper = 0;    // not kept either: the chain from their base costs less
    size_t listPatches = 0;            // patches to the list made by this publish
    bool pruned = false;
    std::optional<int32_t> restored; // the revision a rollback brought back
    std::optional<int32_t> promoted; // the channel's revision a promotion released
    History::Cost history;           // what the history holds on the disk after it
    bool staged = false;             // published as a staged release, not released
    // The revision of the release staged before this publish, and whether
    // the list this publish wrote is that one's (released, or staged again).
    std::optional<int32_t> stagedBefore;
    bool sameAsStaged = false;
    // Changed files whose .bz2 OUT held under their content's name (a
    // staged release's): copied to their plain names, not compressed again.
    size_t fromObjects = 0;
    uint64_t bytesRead = 0, bytesWritten = 0;
    double seconds = 0;
};

// Raises Refusal before anything is written when a path or an option cannot
// be published; other failures raise std::exception, and a run that fails
// or is cancelled leaves OUT as it was (no temporary file either). The new
// .bz2 files go in place all at once when every one of them is complete,
// and the list last.
Summary Publish(const Options& options, const std::function<void(const Progress&)>& onProgress,
                const StopFlag& cancel);

// Re-releases revision `rev` of the channel (options.channel) from the
// history alone, as a new revision above the published one: nothing that
// OUT holds is compressed again, and patches go from the versions of the
// release it replaces to the restored ones. Raises Refusal where the
// history cannot restore it.
Summary Rollback(const Options& options, int32_t rev,
                 const std::function<void(const Progress&)>& onProgress, const StopFlag& cancel);
// Releases the newest release of channel `from` on the channel
// options.channel names (the live one where it is empty), from the history
// alone and as a rollback does: nothing is compressed again.
Summary Promote(const Options& options, const std::string& from,
                const std::function<void(const Progress&)>& onProgress, const StopFlag& cancel);

// The releases the history can restore, oldest first, and what it holds on
// the disk.
std::vector<History::Release> RestorableReleases(const std::string& history, History::Cost& cost);

// Host lines from a file: "address|host" or "address host", blank lines
// and lines starting with "#" skipped.
std::vector<std::string> ReadHostLines(const std::string& file);
// Patterns from a file, one per line, blank lines and "#" lines skipped.
std::vector<std::string> ReadPatterns(const std::string& file);

} // namespace qm::publish
