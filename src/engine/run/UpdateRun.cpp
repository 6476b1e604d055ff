#include "engine/run/UpdateRun.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/client/Backups.h"
#include "engine/run/CheckPass.h"
#include "engine/client/DigestCache.h"
#include "engine/run/DownloadPass.h"
#include "engine/run/HostsRedirection.h"
#include "engine/client/LauncherFolder.h"
#include "engine/list/ListEntry.h"
#include "engine/run/ListFetch.h"
#include "engine/list/ListSignature.h"
#include "engine/run/RunContext.h"
#include "engine/run/SelfUpdate.h"
#include "engine/client/Settings.h"
#include "engine/run/StatusTexts.h"
#include "engine/list/UpdateList.h"
#include "engine/worker/UpdateThread.h"
#include "platform/Files.h"
#include "platform/Processes.h"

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

// One run per client folder: two would fetch into the same partial files and
// replace the same files. A second one stops before it fetches anything.
// What a run that did not end left is swept away under the lock.
void TakeLock(RunContext& c, std::optional<RunLock>& lock) {
    std::optional<RunLock> taken = RunLock::TryTake(c.baseDir);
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

// The objects' folder the list names, where it stays below the server's
// base ("objects/"); nothing otherwise.
std::string ObjectsFolder(std::string value) {
    if (value.empty())
        return {};
    if (value.back() != '/')
        value += "/";
    const bool plain =
        value[0] != '/' && value.find("..") == std::string::npos &&
        value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "0123456789._-/") == std::string::npos;
    return plain ? value : std::string();
}

// The zstd objects and patches the list announces, where it names the
// objects' folder they live in. A line of another form is passed over: the
// file still comes as bzip2.
void ReadSmallerForms(RunContext& c, TListFile& reader) {
    c.zstdObjects.clear();
    c.patches.clear();
    if (c.objects.empty())
        return;
    for (const std::string& line : reader.GetSection(kZstdSection))
        if (std::optional<ZstdEntry> entry = ZstdEntry::Parse(line))
            c.zstdObjects[entry->sha256] = entry->size;
    for (const std::string& line : reader.GetSection(kPatchesSection))
        if (std::optional<PatchEntry> entry = PatchEntry::Parse(line))
            c.patches.emplace(entry->sha256, *entry);
}

// The hosts and the launcher itself on the first pass only; the file
// sections on every pass. The list's revision.
int32_t CheckList(RunContext& c, bool firstPass) {
    GFilesThread& w = c.worker;
    TListFile reader = TListFile::FromText(c.listText);
    const int32_t listRevision = StrToInt(reader.GetValue("settings", "Rev"));
    const bool modHosts = StrToInt(reader.GetValue("settings", "ModHosts")) == 1;
    c.objects = ObjectsFolder(reader.GetValue("settings", kObjectsKey));
    ReadSmallerForms(c, reader);
    if (firstPass) {
        if (modHosts)
            PatchHosts(c, reader.GetSection("hosts"));
        w.SelfEntry = reader.GetSection("self")[0];
        if (w.SelfEntry != kMissingSection)
            SelfUpdate(c, w.SelfEntry);
    }
    if (w.CreateBackup == 1) {
        if (!c.backups)
            c.backups = std::make_unique<Backups>(c.baseDir, listRevision);
        c.backups->SetRevision(listRevision);
    }
    CheckFiles(c, reader.GetSection("files_critical"));
    c.checkedNormal = w.FullCheck || w.AtRevision < listRevision;
    if (c.checkedNormal)
        CheckFiles(c, reader.GetSection("files_normal"));
    return listRevision;
}

// An update that completed: the backup copies of earlier ones go, as the
// backup folder keeps those of the last update only; said in the log.
void CompleteBackups(RunContext& c) {
    if (!c.backups || !c.checkedNormal || c.outcome == RunOutcome::Failed)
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
    GFilesThread& w = c.worker;
    const bool newer = w.AtRevision < listRevision;
    const bool newerSigned = c.listSigned && w.SignedRevision < listRevision;
    if (!newer && !newerSigned)
        return;
    const std::string notStored = "revision " + std::to_string(listRevision) + " is not stored: ";
    if (c.outcome == RunOutcome::Failed) {
        if (newer)
            c.Tell(notStored + "the update did not complete");
        return;
    }
    if (!platform::FlushToDisk(c.baseDir, c.written)) {
        c.Fail();
        c.Tell(notStored + "what was written could not be flushed to the disk");
        return;
    }
    if (newer) {
        w.AtRevision = listRevision;
        w.StoreRevision();
    }
    if (newerSigned) {
        // Through the view's thread, as every write of the settings file
        // is made: the options dialog writes the same file.
        w.SignedRevision = listRevision;
        w.Synchronize(
            [&] { WriteSetting(c.baseDir, kSignedRevision, std::to_string(w.SignedRevision)); });
    }
}

void RunSteps(RunContext& c) {
    GFilesThread& w = c.worker;
    // A key that cannot be read ends the run before anything is fetched.
    c.listKeys = ParseListKeys(w.ListKey);
    std::optional<std::string> list = FetchList(c);
    if (!list)
        return;
    c.listText = std::move(*list);
    c.cache = DigestCache::Load(c.baseDir);
    w.UpdateQueue.Clear();
    int32_t listRevision = CheckList(c, /*firstPass=*/true);
    if (DownloadQueuedFiles(c) == PassEnd::ListRepublished) {
        // Republished while we were at it: the rest goes by the new list.
        w.UpdateQueue.Clear();
        listRevision = CheckList(c, /*firstPass=*/false);
        DownloadQueuedFiles(c);
    }
    w.UpdateQueue.Clear();
    StoreRevisions(c, listRevision);
    CompleteBackups(c);
}

void Summarize(RunContext& c, double seconds) {
    RunSummary& s = c.summary;
    s.seconds = seconds;
    c.log.Line("checked " + std::to_string(s.checked) + " (" + std::to_string(s.hashed) +
               " hashed), fetched " + std::to_string(s.fetched) + ", failed " +
               std::to_string(s.failed) + ", " + std::to_string(s.bytes) + " bytes in " +
               Seconds(seconds) + "; the status line reads \"" + c.worker.StatusText + "\"");
    if (c.worker.Report)
        c.worker.Report->Finished(s);
}

} // namespace

void RunUpdate(GFilesThread& w) {
    const auto started = std::chrono::steady_clock::now();
    if (w.BaseDir.empty())
        w.BaseDir = platform::CurrentDirectory() + "\\";
    RunContext c(w);
    w.context_ = &c;
    std::optional<RunLock> lock;
    try {
        c.log.Line("update run from " + w.UpdatesUrl + (w.FullCheck ? ", every file checked" : "") +
                   ", at revision " + std::to_string(w.AtRevision));
        w.LockButtons();
        TakeLock(c, lock);
        c.Status(status::kDownloadingList);
        if (w.UpdatesUrl.empty() || w.UpdatesUrl.back() != '/')
            w.UpdatesUrl += "/";
        c.servers = {w.UpdatesUrl};
        for (std::string mirror : SplitWords(w.MirrorUrls, " \t,")) {
            if (mirror.back() != '/')
                mirror += "/";
            c.servers.push_back(mirror);
        }
        RunSteps(c);
    } catch (const EOtherRun& e) {
        c.Fail();
        c.outcome = RunOutcome::OtherRunActive;
        c.Tell(e.what());
    } catch (const std::exception& e) {
        // Any error of a step ends the run.
        w.UpdateQueue.Clear();
        c.Fail();
        if (c.stop) {
            c.outcome = RunOutcome::Cancelled;
            c.Tell("the run was stopped");
        } else {
            c.Tell(std::string("the run stopped: ") + e.what());
        }
    }
    if (lock)
        DeleteListCopies(c.baseDir);
    if (c.cache)
        c.cache->Save();
    // With nothing else to say at the end, what stays on the status line is
    // that the hosts could not be changed.
    if (c.hostsRefused && c.outcome == RunOutcome::NothingStale)
        w.StatusText = status::kHostsNotChanged;
    // The buttons come back after every run, whatever failed before.
    try {
        w.ShowStatus();
    } catch (const std::exception&) {
    }
    try {
        w.UnlockButtons();
    } catch (const std::exception&) {
    }
    Summarize(c, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (lock)
        lock->MarkEnded();
    w.outcome_ = c.outcome;
    w.hostsRefused_ = c.hostsRefused;
    w.summary_ = c.summary;
    w.context_ = nullptr;
}

void GFilesThread::Execute() {
    RunUpdate(*this);
}

} // namespace qm
