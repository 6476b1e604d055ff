#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/Delivery.h"
#include "engine/Md5Digest.h"
#include "engine/StatusTexts.h"
#include "engine/UpdateList.h"
#include "engine/UpdateThread.h"
#include "platform/Files.h"
#include "platform/Processes.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <thread>

namespace qm {

namespace {

const char* const kListName = "files.lst";
// How often the window hears of a file's bytes while it comes in.
constexpr int kProgressIntervalMs = 50;

struct FileEntry {
    std::string path;
    std::string digest;
    std::string size;
};

// Index 0 is the size, 1 the digest, 2 the path; fewer than three fields is
// the list index error.
FileEntry SplitEntry(const std::string& line) {
    StringList fields = SplitFields(line, "|");
    return {fields[2], fields[1], fields[0]};
}

// A component made of dots (and the blanks Windows drops behind them) that
// holds "..": the parent folder, as the system reads it.
bool IsParentComponent(const std::string& component) {
    if (component.find("..") == std::string::npos)
        return false;
    return component.find_first_not_of(". ") == std::string::npos;
}

// Whether `BaseDir` + path stays inside `BaseDir`.
bool StaysInside(const std::string& path) {
    if (path.empty() || path[0] == '\\' || path.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (true) {
        size_t end = path.find_first_of("\\/", start);
        if (IsParentComponent(path.substr(start, end == std::string::npos ? end : end - start)))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

std::string FolderOf(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

} // namespace

void GFilesThread::Start(std::unique_ptr<GFilesThread> run) {
    std::thread([run = std::move(run)] { run->Execute(); }).detach();
}

void GFilesThread::Execute() {
    outcome_ = RunOutcome::NothingStale;
    try {
        BaseDir = platform::CurrentDirectory() + "\\";
        LockButtons();
        StatusText = status::kDownloadingList;
        ShowStatus();
        if (UpdatesUrl.empty() || UpdatesUrl.back() != '/')
            UpdatesUrl += "/";
        RunSteps();
    } catch (const std::exception&) {
        // Any error of a step ends the run: the list is closed and removed.
        UpdateQueue.Clear();
        platform::DeleteFileIfExists(BaseDir + kListName);
        Fail();
    }
    // The buttons come back after every run, whatever failed before.
    try {
        ShowStatus();
    } catch (const std::exception&) {
    }
    try {
        UnlockButtons();
    } catch (const std::exception&) {
    }
}

void GFilesThread::Fail() {
    StatusText = status::kUpdateFailed;
    outcome_ = RunOutcome::Failed;
}

// The list is unpacked no larger than this: it is read line by line, but the
// stale entries of a pass are held in memory.
constexpr int64_t kLargestList = 8ll * 1024 * 1024;

bool GFilesThread::FetchList(const std::string& listPath) {
    if (!DownloadFile(UpdatesUrl + "files.lst.bz2", listPath + ".bz2", true)) {
        Fail();
        platform::DeleteFileIfExists(listPath); // a list left from an earlier run
        return false;
    }
    StatusText.clear();
    ShowStatus();
    try {
        UnpackLimits limits;
        limits.maxOutput = kLargestList;
        UnpackFile(listPath + ".bz2", listPath, limits);
    } catch (const std::exception&) {
        Fail();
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
    if (!FetchList(listPath))
        return;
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

    // Stored whatever the download pass achieved; never lowered.
    if (AtRevision < listRevision) {
        AtRevision = listRevision;
        StoreRevision();
    }
}

void GFilesThread::CheckFiles(const StringList& lines) {
    if (lines.Empty() || lines[0] == kMissingSection)
        return;
    StatusText = status::kCheckingFiles;
    ShowStatus();
    GaugeSel = kTotalGauge;
    GaugeValue = lines.Count() - 1;
    SetGaugeMax();
    for (int i = 0; i < lines.Count(); ++i) {
        GaugeValue = i;
        SetTotalProgress();
        const FileEntry entry = SplitEntry(lines[i]);
        StatusText = status::kChecking + entry.path;
        ShowStatus();
        // A path that leads outside the client is never opened: it is queued
        // as stale, and the download pass refuses it.
        const std::string local = BaseDir + entry.path;
        if (!StaysInside(entry.path) || !platform::FileExists(local) ||
            FileDigestHex(local) != entry.digest) {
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
    if (!StaysInside(entry.path))
        return nullptr;
    auto item = std::make_unique<DeliveryItem>();
    item->path = entry.path;
    item->digest = entry.digest;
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
        const bool going = during(item.stage.load());
        if (const int64_t now = counter.load(); now != shown) {
            GaugeValue = shown = now;
            SetFileProgress();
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
        if (FileDigestHex(fresh) == FileDigestHex(listPath)) {
            platform::DeleteFileIfExists(fresh);
            return false;
        }
        const bool replaced = platform::CopyFile(fresh, listPath, false);
        platform::DeleteFileIfExists(fresh);
        return replaced;
    } catch (const std::exception&) {
        platform::DeleteFileIfExists(fresh);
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
        if (!item) { // its path leads outside BaseDir
            failed = true;
            StatusText = status::kUpdateFailed;
        } else {
            ShowDownload(*item, pipeline);
            if (item->failure == DeliveryItem::Failure::Unreachable) {
                StatusText = status::kUpdateFailed;
                failed = true;
                break; // a failed download ends the pass
            }
            if (item->failure == DeliveryItem::Failure::None)
                ShowUnpack(*item, pipeline);
            if (item->failure == DeliveryItem::Failure::Fatal)
                throw Exception(item->reason);
            if (item->failure == DeliveryItem::Failure::Digest && ListWasRepublished()) {
                listChanged_ = true;
                return;
            }
            if (item->failure != DeliveryItem::Failure::None) {
                StatusText = status::kUpdateFailed;
                failed = true;
            }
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
