// What the steps of one update run share, handed to each: the run's inputs,
// whom it reports to, the flag that stops it, the transport, the log, the
// digest cache, what the run has found so far and the result it will hand
// back. A test builds one to drive a single step.
#pragma once

#include "common/StopFlag.h"
#include "engine/delivery/Failure.h"
#include "engine/delivery/Forms.h"
#include "engine/delivery/Orders.h"
#include "engine/delivery/Transport.h"
#include "engine/list/ListEntry.h"
#include "engine/list/ListModel.h"
#include "engine/list/ListPointer.h"
#include "engine/run/RunLog.h"
#include "engine/run/UpdateRun.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class DigestCache;
class Backups;
class TStream;

// One stale entry, as the check pass found it: its fields, its compressed
// size, and the digest the file was found to have (of the kind the check
// judged it by; a patch's base is told by it), empty when it was missing.
struct QueuedFile {
    ListEntry entry;
    int64_t size = 0;
    std::string found;
};

class RunContext {
public:
    // A log in the client folder's launcher folder, and a transport that
    // stops with `stop` and keeps to the inputs' download limit.
    RunContext(const RunInputs& inputs, RunReporter& reporter, const StopFlag& stop);
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    const RunInputs inputs;
    // The client folder, with its trailing "\": the input's, or the current
    // directory.
    const std::string baseDir;
    // The input's server, ending with "/".
    const std::string updatesUrl;
    RunReporter& reporter;
    const StopFlag& stop;
    // The inputs' clock, or the system's.
    const Clock& clock;
    Transport transport;
    RunLog log;
    // Vouches for files found good before; none unless the run loads it.
    std::unique_ptr<DigestCache> cache;
    // Where replaced files' previous content goes; none without CreateBackup.
    std::unique_ptr<Backups> backups;
    // Files the run put in place, and their backup copies.
    std::vector<std::string> written;
    // The run's list, whether it was verified against the list keys (its
    // SHA-256 fields count then), and whether it was fetched again during
    // the run.
    std::optional<ListModel> list;
    bool listSigned = false;
    bool listFetchedAgain = false;
    std::vector<std::string> listKeys;
    ListForms forms;
    // The pointer that named the run's list, where the server has one.
    std::optional<ListPointer> pointer;
    // The stale entries of the check passes, in the order found; emptied
    // when the download pass is over.
    std::vector<QueuedFile> UpdateQueue;
    // The compressed source being unpacked, whose position the file gauge
    // follows; null outside unpacking.
    TStream* UnpackSource = nullptr;

    // The run checked the ordinary files (a full check, or a newer list).
    bool checkedNormal = false;
    // A check pass failed a file (one that could not be read): the run
    // fails, whatever the download pass brings.
    bool checkFailed = false;
    RunResult result;
    // Bytes of the download pass: what its files' chosen forms will move
    // (less what is held of them already), and what the transport had
    // received when it started.
    int64_t bytesPlanned = 0;
    int64_t receivedBefore = 0;

    // The servers of the run, each ending with "/": UpdatesUrl, then
    // MirrorUrls in order; the one the list came from moves to the front.
    std::vector<std::string> servers;
    // Where `path` (with "/") is on the servers: the first, and the others.
    std::string UrlOf(const std::string& path) const;
    std::vector<std::string> MirrorsOf(const std::string& path) const;
    // Where the run's files come from and go, for the delivery's orders.
    qm::OrderPlace OrderPlace() const;

    // The status line shows `text`; it stays the final one unless another
    // follows.
    void Status(const std::string& text);
    // The run failed: its final status reads "Update Failed", shown now
    // (`shown`) or when the run ends.
    void Fail(bool shown = false);
    // A line for the log and the front end: why something failed, what was done.
    void Tell(const std::string& line);
    // A file that failed: told, and counted in the summary.
    void Failed(const Failure& failure);
};

} // namespace qm
