#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/CheckPool.h"
#include "engine/Delivery.h"
#include "engine/DigestCache.h"
#include "engine/ListSignature.h"
#include "engine/Md5Digest.h"
#include "engine/RunLog.h"
#include "engine/Settings.h"
#include "engine/StatusTexts.h"
#include "engine/UpdateList.h"
#include "engine/UpdatePaths.h"
#include "engine/UpdateThread.h"
#include "platform/Files.h"
#include "platform/Processes.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

namespace qm {

namespace {

const char* const kListName = "files.lst";
// How often the window hears of a file's bytes while it comes in.
constexpr int kProgressIntervalMs = 50;
// The list is unpacked no larger than this: it is read line by line, but the
// stale entries of a pass are held in memory.
constexpr int64_t kLargestList = 8ll * 1024 * 1024;

// What the run lock says after a run that got to its end.
const char* const kRunEnded = "ended";

// "<name>.qm-" and six letters or digits: a temporary file of the launcher's
// own making, and nothing a client file is ever called.
bool IsOurTemporary(const std::string& path) {
    const size_t marker = path.rfind(platform::kTemporaryMarker);
    if (marker == std::string::npos || path.size() - marker != 10)
        return false;
    return std::all_of(path.begin() + static_cast<long>(marker) + 4, path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

} // namespace

void GFilesThread::Start(std::unique_ptr<GFilesThread> run) {
    std::thread([run = std::move(run)] { run->Execute(); }).detach();
}

void GFilesThread::Execute() {
    const auto started = std::chrono::steady_clock::now();
    outcome_ = RunOutcome::NothingStale;
    hostsRefused_ = false;
    summary_ = {};
    try {
        BaseDir = platform::CurrentDirectory() + "\\";
        log_ = std::make_unique<RunLog>(LauncherFolder(BaseDir));
        log_->Line("update run from " + UpdatesUrl + (FullCheck ? ", every file checked" : "") +
                   ", at revision " + std::to_string(AtRevision));
        SweepLeftovers();
        LockButtons();
        StatusText = status::kDownloadingList;
        ShowStatus();
        if (UpdatesUrl.empty() || UpdatesUrl.back() != '/')
            UpdatesUrl += "/";
        RunSteps();
    } catch (const std::exception& e) {
        // Any error of a step ends the run: the list is closed and removed.
        UpdateQueue.Clear();
        platform::DeleteFileIfExists(BaseDir + kListName);
        platform::DeleteFileIfExists(BaseDir + kListName + ".bz2");
        Fail();
        if (*cancel_) {
            outcome_ = RunOutcome::Cancelled;
            Tell("the run was stopped");
        } else {
            Tell(std::string("the run stopped: ") + e.what());
        }
    }
    if (cache_)
        cache_->Save();
    // With nothing else to say at the end, what stays on the status line is
    // that the hosts could not be changed.
    if (hostsRefused_ && outcome_ == RunOutcome::NothingStale)
        StatusText = status::kHostsNotChanged;
    // The buttons come back after every run, whatever failed before.
    try {
        ShowStatus();
    } catch (const std::exception&) {
    }
    try {
        UnlockButtons();
    } catch (const std::exception&) {
    }
    Summarize(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (runLock_) {
        try {
            runLock_->WriteHolder(kRunEnded);
        } catch (const std::exception&) {
        }
        runLock_.reset();
    }
}

void GFilesThread::Fail() {
    StatusText = status::kUpdateFailed;
    outcome_ = RunOutcome::Failed;
}

void GFilesThread::Tell(const std::string& line) {
    if (log_)
        log_->Line(line);
    if (Report)
        Report->Problem(line);
}

void GFilesThread::ThrowIfCancelled() const {
    if (*cancel_)
        throw ERunCancelled();
}

void GFilesThread::Summarize(double seconds) {
    summary_.seconds = seconds;
    if (log_)
        log_->Line(
            "checked " + std::to_string(summary_.checked) + " (" + std::to_string(summary_.hashed) +
            " hashed), fetched " + std::to_string(summary_.fetched) + ", failed " +
            std::to_string(summary_.failed) + ", " + std::to_string(summary_.bytes) + " bytes in " +
            Seconds(seconds) + "; the status line reads \"" + StatusText + "\"");
    if (Report)
        Report->Finished(summary_);
}

// Only while no other launcher runs in this client: what it is making now
// must not go. And only after a run that did not end: one that ended left
// nothing behind, and the walk over the client is not free.
void GFilesThread::SweepLeftovers() {
    const std::string folder = LauncherFolder(BaseDir);
    platform::ForceFolders(folder);
    platform::MarkHidden(folder);
    const std::string lockFile = folder + "run.lock";
    if (auto lock = platform::ExclusiveLock::TryAcquire(lockFile)) {
        runLock_ = std::make_unique<platform::ExclusiveLock>(std::move(*lock));
    } else {
        Tell("another run is under way in this client: leftovers are left alone");
        return;
    }
    const bool endedCleanly = platform::ExclusiveLock::ReadHolder(lockFile) == kRunEnded;
    runLock_->WriteHolder("running in process " + std::to_string(platform::ProcessId()));
    if (endedCleanly)
        return;
    int swept = 0;
    platform::ForEachFile(BaseDir, [&](const std::string& path) {
        if (IsOurTemporary(path)) {
            platform::DeleteFileIfExists(path);
            ++swept;
        }
    });
    platform::DeleteFileIfExists(BaseDir + kListName + ".new");
    platform::DeleteFileIfExists(BaseDir + kListName + ".new.bz2");
    if (swept > 0)
        log_->Line("removed " + std::to_string(swept) + " temporary files left by an earlier run");
}

bool GFilesThread::FetchList(const std::string& listPath) {
    if (!DownloadFile(UpdatesUrl + "files.lst.bz2", listPath + ".bz2", true)) {
        Fail();
        Tell("the list could not be fetched from " + UpdatesUrl +
             "files.lst.bz2: " + lastDownloadFailure_);
        platform::DeleteFileIfExists(listPath); // a list left from an earlier run
        return false;
    }
    StatusText.clear();
    ShowStatus();
    try {
        UnpackLimits limits;
        limits.maxOutput = kLargestList;
        UnpackFile(listPath + ".bz2", listPath, limits);
    } catch (const std::exception& e) {
        ThrowIfCancelled();
        Fail();
        Tell(std::string("the list could not be unpacked: ") + e.what());
        ShowStatus();
        platform::DeleteFileIfExists(listPath);
        return false;
    }
    return platform::FileExists(listPath);
}

int32_t GFilesThread::CheckList(const std::string& listPath, bool firstPass) {
    TListFile reader(listPath);
    const int32_t listRevision = StrToInt(reader.GetValue("settings", "Rev"));
    const bool modHosts = StrToInt(reader.GetValue("settings", "ModHosts")) == 1;
    if (firstPass) {
        if (modHosts)
            PatchHosts(reader.GetSection("hosts"));
        SelfEntry = reader.GetSection("self")[0];
        if (SelfEntry != kMissingSection)
            SelfUpdate(SelfEntry);
    }
    CheckFiles(reader.GetSection("files_critical"));
    if (FullCheck || AtRevision < listRevision) {
        if (firstPass && CreateBackup == 1) {
            platform::DeleteFolder(BaseDir + "backup");
            platform::CreateFolder(BaseDir + "backup");
        }
        CheckFiles(reader.GetSection("files_normal"));
    }
    return listRevision;
}

void GFilesThread::RunSteps() {
    const std::string listPath = BaseDir + kListName;
    signed_ = false;
    // A key that cannot be read ends the run before anything is fetched.
    listKeys_ = ParseListKeys(ListKey);
    if (!FetchList(listPath))
        return;
    if (!listKeys_.empty()) {
        try {
            VerifyList(listPath);
        } catch (const EListSignature& e) {
            Fail();
            Tell(std::string("the list is refused: ") + e.what());
            platform::DeleteFileIfExists(listPath);
            return;
        }
    }
    cache_ = DigestCache::Load(BaseDir);
    UpdateQueue.Clear();
    refetched_ = false;
    int32_t listRevision = CheckList(listPath, /*firstPass=*/true);
    DownloadQueuedFiles();
    if (listChanged_) {
        // Republished while we were at it: the rest goes by the new list.
        UpdateQueue.Clear();
        listRevision = CheckList(listPath, /*firstPass=*/false);
        DownloadQueuedFiles();
    }
    UpdateQueue.Clear();
    platform::DeleteFileIfExists(listPath);

    // Never lowered; and a pass that failed does not count as done: the
    // next start checks the ordinary files again instead of trusting them.
    if (AtRevision < listRevision) {
        if (outcome_ == RunOutcome::Failed) {
            Tell("revision " + std::to_string(listRevision) +
                 " is not stored: the update did not complete");
            return;
        }
        AtRevision = listRevision;
        StoreRevision();
    }
    if (signed_ && outcome_ != RunOutcome::Failed && SignedRevision < listRevision)
        StoreSignedRevision(listRevision);
}

void GFilesThread::VerifyList(const std::string& listPath) {
    VerifyListSignature(platform::ReadWholeFile(listPath), listKeys_);
    TListFile reader(listPath);
    RequireSha256Fields(reader);
    const int32_t revision = StrToInt(reader.GetValue("settings", "Rev"));
    if (revision < SignedRevision)
        throw EListSignature("its revision " + std::to_string(revision) + " is older than " +
                             std::to_string(SignedRevision) +
                             ", which this client completed from a signed list: an old list "
                             "sent again");
    signed_ = true;
}

// Through the view's thread, as every write of the settings file is made:
// the options dialog writes the same file.
void GFilesThread::StoreSignedRevision(int32_t revision) {
    SignedRevision = revision;
    Synchronize([this] { WriteSetting(BaseDir, kSignedRevision, std::to_string(SignedRevision)); });
}

// The files are looked at ahead, on every core; the window hears of them in
// the list's order.
void GFilesThread::CheckFiles(const StringList& lines) {
    if (lines.Empty() || lines[0] == kMissingSection)
        return;
    StatusText = status::kCheckingFiles;
    ShowStatus();
    GaugeSel = kTotalGauge;
    GaugeValue = lines.Count() - 1;
    SetGaugeMax();
    CheckPool pool(lines, BaseDir, cache_.get(), !FullCheck, signed_, *cancel_);
    for (int i = 0; i < lines.Count(); ++i) {
        GaugeValue = i;
        SetTotalProgress();
        const FileEntry entry = SplitEntry(lines[i]);
        StatusText = status::kChecking + entry.path;
        ShowStatus();
        const CheckPool::Verdict verdict = pool.Wait(i);
        ThrowIfCancelled();
        ++summary_.checked;
        summary_.hashed += pool.Hashed(i);
        if (verdict == CheckPool::Verdict::Stale) {
            UpdateQueue.Add(lines[i]);
            StrToInt64(entry.size);
        }
    }
    GaugeValue = 0;
    SetTotalProgress();
    StatusText.clear();
    ShowStatus();
}

// Queue entry `index` as the pipeline takes it; nothing for an entry whose
// path leads outside BaseDir.
std::unique_ptr<DeliveryItem> GFilesThread::DeliveryItemFor(int index) const {
    const FileEntry entry = SplitEntry(UpdateQueue[index]);
    if (!PathStaysInside(entry.path))
        return nullptr;
    auto item = std::make_unique<DeliveryItem>();
    item->path = entry.path;
    item->digest = entry.digest;
    if (signed_)
        item->sha256 = entry.sha256;
    item->size = StrToInt64(entry.size);
    item->url = UpdatesUrl + ReplaceAll(entry.path, "\\", "/") + ".bz2";
    item->local = BaseDir + entry.path;
    // Named after what it is a part of, so that a partial download is only
    // ever continued into the same content.
    item->partial = PartialFolder(BaseDir) + Md5Hex(item->url + "\n" + item->digest) + ".bz2";
    if (CreateBackup == 1)
        item->backup = BaseDir + "backup\\" + entry.path;
    return item;
}

// One file's download as the window sees it: its status, the file gauge
// counting the bytes in, then back at 0.
void GFilesThread::ShowDownload(DeliveryItem& item, DeliveryPipeline& pipeline) {
    StatusText = status::kDownloading + item.path;
    ShowStatus();
    GaugeSel = kFileGauge;
    GaugeValue = item.size;
    SetGaugeMax();
    // A folder that cannot be made ends the run, as it always has.
    platform::ForceFolders(FolderOf(item.local));
    FollowProgress(item, pipeline, item.received, [](DeliveryItem::Stage s) {
        return s == DeliveryItem::Stage::Queued || s == DeliveryItem::Stage::Downloading;
    });
}

// Its unpacking: the status, the file gauge over the compressed size.
void GFilesThread::ShowUnpack(DeliveryItem& item, DeliveryPipeline& pipeline) {
    StatusText = status::kExtracting + item.path;
    ShowStatus();
    GaugeSel = kFileGauge;
    GaugeValue = item.received;
    SetGaugeMax();
    FollowProgress(item, pipeline, item.consumed, [](DeliveryItem::Stage s) {
        return s == DeliveryItem::Stage::Downloaded || s == DeliveryItem::Stage::Unpacking;
    });
}

template <typename While>
void GFilesThread::FollowProgress(DeliveryItem& item, DeliveryPipeline& pipeline,
                                  const std::atomic<int64_t>& counter, While during) {
    int64_t shown = -1;
    while (true) {
        if (*cancel_) {
            pipeline.Cancel();
            throw ERunCancelled();
        }
        const bool going = during(item.stage.load());
        if (const int64_t now = counter.load(); now != shown) {
            GaugeValue = shown = now;
            SetFileProgress();
            if (Report)
                Report->Bytes(bytesDone_ + std::min(item.received.load(), item.size),
                              bytesPlanned_);
        }
        if (!going)
            break;
        pipeline.WaitForChange(kProgressIntervalMs);
    }
    GaugeValue = 0;
    SetFileProgress();
}

// The first file that arrives unlike its entry may mean that the list was
// republished meanwhile: it is fetched again, once, and the pass goes on by
// the new one if it differs.
bool GFilesThread::ListWasRepublished() {
    if (refetched_)
        return false;
    refetched_ = true;
    const std::string listPath = BaseDir + kListName;
    const std::string fresh = listPath + ".new";
    try {
        if (!DownloadFile(UpdatesUrl + "files.lst.bz2", fresh + ".bz2", true))
            return false;
        UnpackLimits limits;
        limits.maxOutput = kLargestList;
        UnpackFile(fresh + ".bz2", fresh, limits);
        if (!listKeys_.empty()) {
            try {
                VerifyList(fresh);
            } catch (const EListSignature& e) {
                Tell(std::string("the list published anew is refused: ") + e.what());
                platform::DeleteFileIfExists(fresh);
                return false;
            }
        }
        if (FileDigestHex(fresh) == FileDigestHex(listPath)) {
            platform::DeleteFileIfExists(fresh);
            return false;
        }
        const bool replaced = platform::CopyFile(fresh, listPath, false);
        platform::DeleteFileIfExists(fresh);
        if (replaced)
            Tell("the list was published anew during the run: going on by the new one");
        return replaced;
    } catch (const std::exception&) {
        platform::DeleteFileIfExists(fresh);
        ThrowIfCancelled();
        return false;
    }
}

void GFilesThread::DownloadQueuedFiles() {
    listChanged_ = false;
    if (UpdateQueue.Empty()) {
        StatusText.clear();
        outcome_ = RunOutcome::NothingStale;
        return;
    }
    GaugeValue = UpdateQueue.Count() - 1;
    GaugeSel = kTotalGauge;
    SetGaugeMax();
    bytesPlanned_ = bytesDone_ = 0;
    for (const std::string& line : UpdateQueue) {
        int64_t size = 0;
        if (TryStrToInt64(SplitEntry(line).size, size) && size > 0)
            bytesPlanned_ += size;
    }
    bool failed = false;
    DeliveryPipeline::Settings settings;
    settings.agent = kAgent;
    settings.baseDir = BaseDir;
    settings.unpackers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    DeliveryPipeline pipeline(settings);
    // Handed to the pipeline a few files ahead of the one the window shows.
    std::deque<DeliveryItem*> ahead;
    int handedOver = 0;
    for (int i = 0; i < UpdateQueue.Count(); ++i) {
        for (; handedOver < std::min(UpdateQueue.Count(), i + kLookahead); ++handedOver) {
            std::unique_ptr<DeliveryItem> next = DeliveryItemFor(handedOver);
            ahead.push_back(next ? &pipeline.Add(std::move(next)) : nullptr);
        }
        DeliveryItem* item = ahead.front();
        ahead.pop_front();
        if (!item) {
            failed = true;
            ++summary_.failed;
            StatusText = status::kUpdateFailed;
            Tell("refused: " + SplitEntry(UpdateQueue[i]).path +
                 ": the path leads outside the client folder");
        } else {
            ShowDownload(*item, pipeline);
            if (item->stage != DeliveryItem::Stage::Failed)
                ShowUnpack(*item, pipeline);
            const DeliveryOutcome outcome = pipeline.Outcome(*item);
            summary_.bytes += item->received;
            bytesDone_ += item->size;
            if (outcome.failure == DeliveryItem::Failure::Fatal)
                throw Exception(outcome.reason);
            if (outcome.failure == DeliveryItem::Failure::Digest && ListWasRepublished()) {
                listChanged_ = true;
                return;
            }
            if (outcome.failure == DeliveryItem::Failure::None) {
                ++summary_.fetched;
            } else {
                StatusText = status::kUpdateFailed;
                failed = true;
                ++summary_.failed;
                Tell("failed: " + item->path + " (" + item->url + "): " + outcome.reason);
            }
            if (outcome.failure == DeliveryItem::Failure::Unreachable)
                break; // a file that cannot be fetched ends the pass
            pipeline.Release(*item);
        }
        GaugeValue = i + 1;
        GaugeSel = kTotalGauge;
        SetTotalProgress();
    }
    GaugeValue = 0;
    SetTotalProgress();
    if (failed) {
        Fail();
    } else {
        StatusText = status::kAllUpdated;
        outcome_ = RunOutcome::Updated;
    }
}

} // namespace qm
