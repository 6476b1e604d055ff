// The update run, and the seam between it and whoever runs it: what a run
// is handed (a value), what it tells as it goes (one small interface), and
// what it hands back. The run's steps know nothing else of the worker that
// the window and the terminal start, and the worker nothing of the steps.
#pragma once

#include "common/Clock.h"
#include "common/StopFlag.h"
#include "engine/delivery/Failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The two gauges of the window: the current file, the current pass.
enum Gauge : int32_t { kFileGauge = 0, kTotalGauge = 1 };

// Everything a run reads from its starter, copied in before it starts.
struct RunInputs {
    // The client folder with its trailing "\"; empty: the current directory.
    std::string baseDir;
    std::string updatesUrl;
    // Servers of the same files tried after updatesUrl (blanks or commas
    // between them).
    std::string mirrorUrls;
    // Bytes a second the whole run downloads at most; 0: no limit.
    int64_t maxDownloadRate = 0;
    int32_t createBackup = 0;
    int32_t atRevision = 0;
    bool fullCheck = false;
    // The keys the list must be signed with (none: lists are taken unsigned,
    // as ever), the host names the list may redirect (none: any), and the
    // highest revision completed from a signed list, below which a signed
    // list is an old one replayed.
    std::string listKey;
    std::string hostsAllowed;
    int32_t signedRevision = 0;
    // The file name of the running launcher: the only name the list's
    // "self" entry may give.
    std::string ownExecutable;
    // Once the update is complete, the files of a release the server has
    // staged are fetched ahead (not installed), for the day it is released.
    bool fetchAhead = true;
    // The channel whose release the run takes; empty: the live one.
    std::string channel;
    // Said in the log as the run starts: what the window met before any run
    // had a log to say it in (a first start's shortcut that was not made).
    std::vector<std::string> notes;
    // What the run's pauses, timeouts and download limit go by, and the
    // digest cache's settling; none: the system's clock. It must outlive
    // the run.
    const Clock* clock = nullptr;
};

// How a run ended, as its final status says it: nothing was stale (the
// status line stays empty), files were updated, or something failed; or it
// was told to stop, or did not start because another run holds the client
// folder (its status says "Update Failed").
enum class RunOutcome { NothingStale, Updated, Failed, Cancelled, OtherRunActive };

struct RunSummary {
    int checked = 0;     // list entries looked at
    int hashed = 0;      // of them, files read to their digest (the others the cache vouched for)
    int fetched = 0;     // files put in place
    int alreadyHere = 0; // of them, made of what the player held: no byte moved for them
    int failed = 0;      // files that could not be
    std::vector<Failure> failures; // each of them, as told when it failed
    // What ended the run before any file could fail: the list that could
    // not be had.
    std::optional<Failure> stoppedBy;
    int64_t bytes = 0;  // body bytes that came from the servers, the list's included
    double seconds = 0; // the run's wall time
};

// What a run hands back once it is over.
struct RunResult {
    RunOutcome outcome = RunOutcome::NothingStale;
    // What the status line shows last.
    std::string statusText;
    // The list asked for host redirections that could not be written.
    bool hostsRefused = false;
    RunSummary summary;
    // The inputs as the run worked them out: the client folder, the server
    // with its "/", and the revisions as they stand now.
    std::string baseDir;
    std::string updatesUrl;
    int32_t atRevision = 0;
    int32_t signedRevision = 0;
    // The first line of the list's "self" section, as the run read it.
    std::string selfEntry;
};

// What a run tells as it goes, on the run's own thread. Each call returns
// once it has been shown (or written): the run goes on only then.
class RunReporter {
public:
    virtual ~RunReporter() = default;
    // The status line shows `text`.
    virtual void Status(const std::string& text) = 0;
    // A negative maximum is refused with an error.
    virtual void GaugeMax(Gauge gauge, int64_t maximum) = 0;
    virtual void GaugePosition(Gauge gauge, int64_t position) = 0;
    virtual void LockButtons() = 0;
    virtual void UnlockButtons() = 0;
    // The list's revision is completed: kept as AtRevision, or, for a
    // signed list, as SignedRevision.
    virtual void StoreRevision(int32_t revision) = 0;
    virtual void StoreSignedRevision(int32_t revision) = 0;
    // Why something failed, or what was done about it, for whoever reads
    // more than the status line (the log has it already).
    virtual void Problem(const std::string& line) = 0;
    // The download pass: bytes in so far, of the list's sizes of the stale
    // files.
    virtual void Bytes(int64_t done, int64_t planned) = 0;
    // A new launcher, verified, stands beside the running one as `fresh`:
    // true when the starter takes its replacement over instead of the update
    // script.
    virtual bool TakeOverReplacement(const std::string& name, const std::string& fresh) = 0;
    // The update is over (the buttons are back): what it did. Told before
    // a release staged ahead is fetched, which may take long.
    virtual void Finished(const RunSummary& summary) = 0;
};

// The whole update run. Never raises: every failure ends as the status text
// "Update Failed"; a run stopped through `stop` ends as soon as it can,
// keeping what arrived for the next one.
RunResult RunUpdate(const RunInputs& inputs, RunReporter& reporter, const StopFlag& stop);

} // namespace qm
