// What the steps of one update run share, handed to each: the worker whose
// fields and notifications the window sees, the client folder (the worker's
// BaseDir), the transport, the log, the digest cache, the flag that stops
// the run, and what the run has found so far. A test builds one to drive a
// single step.
#pragma once

#include "common/StopFlag.h"
#include "engine/delivery/Failure.h"
#include "engine/list/ListEntry.h"
#include "engine/run/RunLog.h"
#include "engine/worker/RunReport.h"
#include "engine/delivery/Transport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class GFilesThread;
class DigestCache;
class Backups;

// How a run ended, as its final status says it: nothing was stale (the
// status line stays empty), files were updated, or something failed; or it
// was told to stop, or did not start because another run holds the client
// folder (its status says "Update Failed").
enum class RunOutcome { NothingStale, Updated, Failed, Cancelled, OtherRunActive };

// Raised inside a run that was told to stop; the run ends at once, as on an
// error, leaving no torn or temporary file.
class ERunCancelled : public Exception {
public:
    ERunCancelled() : Exception("cancelled") {}
};

class RunContext {
public:
    // For the worker's client folder (its BaseDir, with the trailing "\"):
    // a log there, a transport that stops with the worker.
    explicit RunContext(GFilesThread& worker);
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    GFilesThread& worker;
    const std::string& baseDir;
    const StopFlag& stop;
    Transport transport;
    RunLog log;
    // Vouches for files found good before; none unless the run loads it.
    std::unique_ptr<DigestCache> cache;
    // Where replaced files' previous content goes; none without CreateBackup.
    std::unique_ptr<Backups> backups;
    // Files the run put in place, and their backup copies.
    std::vector<std::string> written;
    // The run's list, and whether it was verified against ListKey (its
    // SHA-256 fields count then) and fetched again during the run.
    std::string listText;
    // Where the list says the files are under the names of their content
    // ("objects/"); empty: only under their plain names.
    std::string objects;
    // The smaller forms of files the list announces there: zstd objects
    // (their sizes) by the SHA-256 of the file, and patches by the SHA-256
    // of the file they make.
    std::map<std::string, int64_t> zstdObjects;
    std::multimap<std::string, PatchEntry> patches;
    // What the check found of each stale file it read: the digest its
    // judgement rested on (a patch's base is told by it), by path.
    std::map<std::string, std::string> foundDigests;
    bool listSigned = false;
    bool listFetchedAgain = false;
    std::vector<std::string> listKeys;

    // The run checked the ordinary files (a full check, or a newer list).
    bool checkedNormal = false;
    RunOutcome outcome = RunOutcome::NothingStale;
    bool hostsRefused = false;
    RunSummary summary;
    // Bytes of the download pass: the list's sizes of its files, and of
    // those already shown.
    int64_t bytesPlanned = 0;
    int64_t bytesDone = 0;

    // The servers of the run, each ending with "/": the one the list came
    // from first, then the others of UpdatesUrl and MirrorUrls in order.
    std::vector<std::string> servers;
    // Where `path` (with "/") is on the servers: the first, and the others.
    std::string UrlOf(const std::string& path) const;
    std::vector<std::string> MirrorsOf(const std::string& path) const;

    // StatusText becomes `text`; ShowStatus.
    void Status(const std::string& text);
    // The final status becomes "Update Failed".
    void Fail();
    // A line for the log and the front end: why something failed, what was done.
    void Tell(const std::string& line);
    // A file that failed: told, and counted in the summary.
    void Failed(const Failure& failure);
    void ThrowIfStopped() const;

    // A fetch that the window follows on the file gauge, byte by byte, as
    // the plain download shows one (`shown` false: only the gauge's reset
    // to 0 at the end). Raises ERunCancelled when the run was told to stop.
    std::optional<Failure> FetchShown(const FetchRequest& request, DownloadSink& sink,
                                      bool shown = true, std::string* servedFrom = nullptr);
};

} // namespace qm
