#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/Md5Digest.h"
#include "engine/StatusTexts.h"
#include "engine/UpdateList.h"
#include "engine/UpdateThread.h"
#include "platform/Files.h"
#include "platform/Processes.h"

#include <optional>
#include <thread>

namespace qm {

namespace {

const char* const kListName = "files.lst";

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

void GFilesThread::RunSteps() {
    const std::string listPath = BaseDir + kListName;
    if (!DownloadFile(UpdatesUrl + "files.lst.bz2", listPath + ".bz2", true)) {
        Fail();
        platform::DeleteFileIfExists(listPath); // a list left from an earlier run
        return;
    }
    StatusText.clear();
    ShowStatus();
    try {
        UnpackFile(listPath + ".bz2", listPath);
    } catch (const std::exception&) {
        Fail();
        ShowStatus();
        platform::DeleteFileIfExists(listPath);
        return;
    }
    if (!platform::FileExists(listPath))
        return;

    UpdateQueue.Clear();
    int32_t listRevision;
    {
        TListFile reader(listPath);
        listRevision = StrToInt(reader.GetValue("settings", "Rev"));
        if (StrToInt(reader.GetValue("settings", "ModHosts")) == 1)
            PatchHosts(reader.GetSection("hosts"));
        SelfEntry = reader.GetSection("self")[0];
        if (SelfEntry != kMissingSection)
            SelfUpdate(SelfEntry);
        CheckFiles(reader.GetSection("files_critical"));
        if (FullCheck || AtRevision < listRevision) {
            if (CreateBackup == 1) {
                platform::DeleteFolder(BaseDir + "backup");
                platform::CreateFolder(BaseDir + "backup");
            }
            CheckFiles(reader.GetSection("files_normal"));
        }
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
        const std::string local = BaseDir + entry.path;
        if (!platform::FileExists(local) || FileDigestHex(local) != entry.digest) {
            UpdateQueue.Add(lines[i]);
            StrToInt64(entry.size);
        }
    }
    GaugeValue = 0;
    SetTotalProgress();
    StatusText.clear();
    ShowStatus();
}

void GFilesThread::DownloadQueuedFiles() {
    if (UpdateQueue.Empty()) {
        StatusText.clear();
        outcome_ = RunOutcome::NothingStale;
        return;
    }
    GaugeValue = UpdateQueue.Count() - 1;
    GaugeSel = kTotalGauge;
    SetGaugeMax();
    bool failed = false;
    for (int i = 0; i < UpdateQueue.Count(); ++i) {
        const FileEntry entry = SplitEntry(UpdateQueue[i]);
        const std::string local = BaseDir + entry.path;
        if (!StaysInside(entry.path)) {
            failed = true;
            StatusText = status::kUpdateFailed;
        } else {
            StatusText = status::kDownloading + entry.path;
            ShowStatus();
            GaugeSel = kFileGauge;
            GaugeValue = StrToInt64(entry.size);
            SetGaugeMax();
            platform::ForceFolders(FolderOf(local));
            if (!DownloadFile(UpdatesUrl + ReplaceAll(entry.path, "\\", "/") + ".bz2",
                              local + ".bz2", true)) {
                StatusText = status::kUpdateFailed;
                failed = true;
                break;
            }
            try {
                if (CreateBackup == 1) {
                    const std::string backup = BaseDir + "backup\\" + entry.path;
                    platform::ForceFolders(FolderOf(backup));
                    platform::CopyFile(local, backup, false); // no local file: no backup
                }
                StatusText = status::kExtracting + entry.path;
                ShowStatus();
                UnpackFile(local + ".bz2", local);
                if (FileDigestHex(local) != entry.digest)
                    throw Exception("digest differs");
            } catch (const std::exception&) {
                StatusText = status::kUpdateFailed;
                failed = true;
            }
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
