#include "engine/run/UpdateRun.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/client/Backups.h"
#include "engine/client/DigestCache.h"
#include "engine/client/LauncherFolder.h"
#include "engine/list/ListEntry.h"
#include "engine/list/ListSignature.h"
#include "engine/list/UpdateList.h"
#include "engine/run/CheckPass.h"
#include "engine/run/DownloadPass.h"
#include "engine/run/FetchAhead.h"
#include "engine/run/HostsRedirection.h"
#include "engine/run/ListFetch.h"
#include "engine/run/RunContext.h"
#include "engine/run/RunDecisions.h"
#include "engine/run/SelfUpdate.h"
#include "engine/run/StatusTexts.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

#include <chrono>
#include <cstdio>
#include <optional>

namespace qm {

namespace {

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Raised when another run holds the client folder.
class EOtherRun : public Exception {
public:
    using Exception::Exception;
};

// A lock that cannot be made is no other run's: the folder stays as it is
// however often the player starts again.
std::optional<RunLock> TryTakeLock(const RunContext& c) {
    try {
        return RunLock::TryTake(c.baseDir);
    } catch (const EInOutError& e) {
        if (platform::IsRefusal(e.ErrorCode()))
            throw Exception(LockRefusal(c.baseDir, e));
        throw;
    }
}

// One run per client folder: two would fetch into the same partial files and
// replace the same files. A second one stops before it fetches anything.
// What a run that did not end left is swept away under the lock.
void TakeLock(RunContext& c, std::optional<RunLock>& lock) {
    std::optional<RunLock> taken = TryTakeLock(c);
    if (!taken) {
        const std::string holder = RunLock::Holder(c.baseDir);
        throw EOtherRun("another update is under way in this client folder" +
                        (holder.empty() ? std::string() : " (" + holder + ")") +
                        ": this one stops; start it again once that one has ended");
    }
    lock.emplace(std::move(*taken));
    // One that ended left nothing behind, and the walk over the client is
    // not free.
    if (!lock->LastRunEnded())
        if (const int swept = SweepLeftovers(c.baseDir); swept > 0)
            c.log.Line("removed " + std::to_string(swept) +
                       " temporary files left by an earlier run");
}

// A list older than the revision this client completed is taken as it is
// (its ordinary files unchecked unless every file is), and nothing is
// lowered; but the player and the admin hear of it, since it is almost
// always a server's mistake.
std::string OlderListText(int32_t listRevision, int32_t atRevision, bool fullCheck) {
    const std::string at = std::to_string(atRevision);
    return "the list's revision " + std::to_string(listRevision) + " is below " + at +
           ", the revision this client last completed: " +
           (fullCheck ? std::string("its files are checked all the same, as every file is")
                      : std::string("its ordinary files are not checked (a full check does)")) +
           ", and " + at +
           " stays stored. A server restored from a backup, or a first publish into a new "
           "folder, does this: its admin should publish again with a revision above " +
           at + " (quillmark-publish --rev " + std::to_string(int64_t{atRevision} + 1) + ")";
}

// The hosts and the launcher itself on the first pass only; the file
// sections on every pass. The list's revision.
int32_t CheckList(RunContext& c, bool firstPass) {
    const ListModel& list = *c.list;
    ListSettings settings;
    settings.revision = list.Revision();
    settings.modHosts = list.ModHosts();
    c.forms = ReadListForms(list.Reader());
    const std::string selfEntry = firstPass ? list.Section("self")[0] : std::string();
    settings.hasSelf = firstPass && selfEntry != kMissingSection;
    const PassPlan plan = PlanPass(settings, firstPass, c.inputs.fullCheck, c.inputs.atRevision);
    if (firstPass && settings.revision < c.inputs.atRevision)
        c.Tell(OlderListText(settings.revision, c.inputs.atRevision, c.inputs.fullCheck));
    if (plan.hosts)
        PatchHosts(c, list.Section("hosts"));
    if (firstPass)
        c.result.selfEntry = selfEntry;
    if (plan.self)
        SelfUpdate(c, selfEntry);
    if (c.inputs.createBackup == 1) {
        if (!c.backups)
            c.backups = std::make_unique<Backups>(c.baseDir, settings.revision);
        c.backups->SetRevision(settings.revision);
    }
    CheckFiles(c, list.Section("files_critical"));
    c.checkedNormal = plan.ordinaryFiles;
    if (plan.ordinaryFiles)
        CheckFiles(c, list.Section("files_normal"));
    return settings.revision;
}

// An update that completed: the backup copies of earlier ones go, as the
// backup folder keeps those of the last update only; said in the log.
void CompleteBackups(RunContext& c) {
    if (!c.backups || !c.checkedNormal || c.result.outcome == RunOutcome::Failed)
        return;
    const std::vector<std::string> removed = c.backups->Completed();
    if (removed.empty())
        return;
    std::string names;
    for (size_t i = 0; i < removed.size() && i < 20; ++i)
        names += (i ? ", " : "") + removed[i];
    if (removed.size() > 20)
        names += " and " + std::to_string(removed.size() - 20) + " more";
    c.log.Line("the update is complete: removed " + std::to_string(removed.size()) +
               " backup copies of earlier updates: " + names);
}

// Never lowered; and a pass that failed does not count as done: the next
// start checks the ordinary files again instead of trusting them. What the
// run wrote reaches the disk first, so that a power cut never leaves a torn
// file under a stored revision.
void StoreRevisions(RunContext& c, int32_t listRevision) {
    const RevisionPlan plan =
        PlanRevisions(c.inputs.atRevision, c.inputs.signedRevision, listRevision, c.listSigned,
                      c.result.outcome != RunOutcome::Failed);
    const std::string notStored = "revision " + std::to_string(listRevision) + " is not stored: ";
    if (plan.heldBack)
        c.Tell(notStored + "the update did not complete");
    if (!plan.storeAt && !plan.storeSigned)
        return;
    if (!platform::FlushToDisk(c.baseDir, c.written)) {
        c.Fail();
        c.Tell(notStored + "what was written could not be flushed to the disk");
        return;
    }
    if (plan.storeAt) {
        c.result.atRevision = listRevision;
        c.reporter.StoreRevision(listRevision);
    }
    if (plan.storeSigned) {
        c.result.signedRevision = listRevision;
        c.reporter.StoreSignedRevision(listRevision);
    }
}

void RunSteps(RunContext& c) {
    // A key that cannot be read ends the run before anything is fetched.
    c.listKeys = ParseListKeys(c.inputs.listKey);
    std::optional<ListModel> list = FetchList(c);
    if (!list)
        return;
    c.list.emplace(std::move(*list));
    c.cache = DigestCache::Load(c.baseDir, c.clock);
    int32_t listRevision = CheckList(c, /*firstPass=*/true);
    if (DownloadQueuedFiles(c) == PassEnd::ListRepublished) {
        // Republished while we were at it: the rest goes by the new list.
        listRevision = CheckList(c, /*firstPass=*/false);
        DownloadQueuedFiles(c);
    }
    if (c.checkFailed)
        c.Fail();
    StoreRevisions(c, listRevision);
    CompleteBackups(c);
}

void Summarize(RunContext& c, double seconds) {
    RunSummary& s = c.result.summary;
    s.seconds = seconds;
    s.bytes = c.transport.Received();
    c.log.Line("checked " + std::to_string(s.checked) + " (" + std::to_string(s.hashed) +
               " hashed), fetched " + std::to_string(s.fetched) + ", failed " +
               std::to_string(s.failed) + ", " + std::to_string(s.bytes) +
               " bytes from the server in " + Seconds(seconds) +
               (s.alreadyHere > 0
                    ? ", " + std::to_string(s.alreadyHere) + " of the files fetched already here"
                    : std::string()) +
               "; the status line reads \"" + c.result.statusText + "\"");
}

} // namespace

RunResult RunUpdate(const RunInputs& inputs, RunReporter& reporter, const StopFlag& stop) {
    const auto started = std::chrono::steady_clock::now();
    RunContext c(inputs, reporter, stop);
    std::optional<RunLock> lock;
    try {
        c.log.Line("update run from " + inputs.updatesUrl +
                   (inputs.fullCheck ? ", every file checked" : "") + ", at revision " +
                   std::to_string(inputs.atRevision));
        for (const std::string& note : inputs.notes)
            c.log.Line(note);
        reporter.LockButtons();
        TakeLock(c, lock);
        c.Status(status::kDownloadingList);
        RunSteps(c);
    } catch (const EOtherRun& e) {
        c.Fail();
        c.result.outcome = RunOutcome::OtherRunActive;
        c.Tell(e.what());
    } catch (const std::exception& e) {
        // Any error of a step ends the run.
        c.Fail();
        if (c.stop) {
            c.result.outcome = RunOutcome::Cancelled;
            c.Tell("the run was stopped");
        } else {
            c.Tell(std::string("the run stopped: ") + e.what());
        }
    }
    c.UpdateQueue.clear();
    if (lock)
        DeleteListCopies(c.baseDir);
    if (c.cache)
        c.cache->Save();
    // With nothing else to say at the end, what stays on the status line is
    // that the hosts could not be changed.
    if (c.result.hostsRefused && c.result.outcome == RunOutcome::NothingStale)
        c.result.statusText = status::kHostsNotChanged;
    // The buttons come back after every run, whatever failed before.
    try {
        c.Status(c.result.statusText);
    } catch (const std::exception&) {
    }
    try {
        reporter.UnlockButtons();
    } catch (const std::exception&) {
    }
    Summarize(c, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    try {
        reporter.Finished(c.result.summary);
    } catch (const std::exception&) {
    }
    // The update is complete and the player may play: what comes now is
    // for the next release, with the lock still held, and may be stopped
    // at any moment (what arrived stays for the next run).
    if (lock) {
        try {
            FetchAhead(c);
        } catch (const std::exception&) {
            c.log.Line("fetching ahead was stopped; what arrived is kept");
        }
    }
    if (lock)
        lock->MarkEnded();
    return c.result;
}

} // namespace qm
