// GFilesThread: one update run, on a worker of its own, and the
// notifications through which it shows its progress. It never touches a
// control: every change the user sees is a notification that sets the
// fields first and then hands a routine to the view's thread, waiting for it.
#pragma once

#include "common/StringList.h"
#include "engine/RunReport.h"
#include "engine/Unpack.h"
#include "engine/UpdateView.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm {

class TStream;
class TCustomBZip2Stream;
class SettingsList;
struct DeliveryItem;
class DeliveryPipeline;
class DigestCache;
class RunLog;
namespace platform {
class InternetSession;
class ExclusiveLock;
} // namespace platform

// The user agent of every request.
inline constexpr const char* kAgent = "QuillmarkClient";

// How a run ended, as its final status says it: nothing was stale (the
// status line stays empty), files were updated, or something failed; or it
// was told to stop.
enum class RunOutcome { NothingStale, Updated, Failed, Cancelled };

// Raised inside a run that was told to stop; the run ends at once, as on an
// error, leaving no torn or temporary file.
class ERunCancelled : public Exception {
public:
    ERunCancelled() : Exception("cancelled") {}
};

class GFilesThread {
public:
    GFilesThread(UpdateView& view, Dispatcher& dispatcher);
    virtual ~GFilesThread();
    GFilesThread(const GFilesThread&) = delete;
    GFilesThread& operator=(const GFilesThread&) = delete;

    // The fields, in their documented order.
    int64_t GaugeValue = 0;
    std::string StatusText;
    StringList UpdateQueue;
    int32_t CreateBackup = 0;
    int32_t AtRevision = 0;
    bool FullCheck = false;
    int32_t GaugeSel = 0;
    std::string UpdatesUrl;
    std::string SelfEntry;
    std::string BaseDir;
    TStream* UnpackSource = nullptr;

    // Beyond the documented fields, from `_settings.ini` as well: the keys
    // the list must be signed with (none: lists are taken unsigned, as
    // ever), the host names the list may redirect (none: any), and the
    // highest revision completed from a signed list, below which a signed
    // list is an old one replayed.
    std::string ListKey;
    std::string HostsAllowed;
    int32_t SignedRevision = 0;
    // The file name of the running launcher: the only name the list's
    // "self" entry may give.
    std::string OwnExecutable;

    // What the window hands a run before it starts: UpdatesUrl, CreateBackup
    // and AtRevision from the settings (the last two as integers, raising
    // EConvertError for other text), and whether it is a full check; and
    // ListKey, HostsAllowed and SignedRevision from the settings file.
    void CopySettings(const SettingsList& settings, bool fullCheck);

    // Runs Execute on a thread of its own that frees the run at its end;
    // nobody waits for it.
    static void Start(std::unique_ptr<GFilesThread> run);

    // The whole update run. Never raises: every failure ends as the status
    // text "Update Failed".
    virtual void Execute();
    // After Execute: how the run ended, and what it did.
    RunOutcome Outcome() const { return outcome_; }
    // The list asked for host redirections that could not be written.
    bool HostsRefused() const { return hostsRefused_; }
    const RunSummary& Summary() const { return summary_; }
    // Queues the stale entries of one file section.
    void CheckFiles(const StringList& lines);
    // Downloads, backs up, unpacks and verifies the queue; leaves the final
    // status in StatusText.
    void DownloadQueuedFiles();
    // Redirects host names in the hosts file from the list's host lines.
    void PatchHosts(const StringList& section);
    // Replaces the launcher's own executable when the list's entry differs.
    void SelfUpdate(const std::string& entry);

    // Fetches `url` into `localPath`, trying again what is transient. True
    // when the URL opened and its whole body was stored; false when it did
    // not open or the body broke off or stalled on every try (the local file
    // untouched). Raises EInOutError when the local file cannot be created
    // or written.
    bool DownloadFile(const std::string& url, const std::string& localPath, bool progress);

    // Asks the run to stop as soon as it can: no new file starts, transfers
    // under way end, what arrived of them is kept for the next run. Safe
    // from any thread, and from a signal handler through the flag.
    void Cancel() { *cancel_ = true; }
    std::shared_ptr<std::atomic<bool>> CancelFlag() const { return cancel_; }

    // Who hears the run's problems, bytes and summary besides its log file;
    // none by default.
    RunReport* Report = nullptr;
    // Who may take over the launcher's replacement instead of the update
    // script: told the executable's name and the verified new file beside
    // it; true when it took over (the terminal front end goes on as the new
    // executable itself once the run is over).
    std::function<bool(const std::string& name, const std::string& fresh)> OnSelfReplacement;

    // Unpacks a bzip2 file into `targetPath` and deletes the compressed file
    // (whenever it could be opened). The target is replaced only after the
    // whole content was unpacked; on failure it stays as it was. Gives the
    // digest of what it wrote.
    Unpacked UnpackFile(const std::string& compressedPath, const std::string& targetPath,
                        const UnpackLimits& limits = {});
    Unpacked UnpackStream(TStream& source, TStream& target, const UnpackLimits& limits = {});
    void UnpackProgress(TCustomBZip2Stream& sender);

    // The notifications.
    void ShowStatus();
    void SetGaugeMax();
    void SetFileProgress();
    void SetTotalProgress();
    void StoreRevision();
    void LockButtons();
    void UnlockButtons();

protected:
    void Synchronize(FunctionRef<void()> routine) { dispatcher_.Synchronize(routine); }

private:
    struct DownloadTry {
        bool stored;
        std::string reason;
    };
    DownloadTry DownloadOnce(const std::string& url, const std::string& localPath, bool progress,
                             bool lastTry);
    void RunSteps();
    // Steps 4 to 8: the list fetched and unpacked; false when the run ends.
    bool FetchList(const std::string& listPath);
    // Steps 9 to 12 on the list (hosts and self only on the first pass);
    // the list's revision.
    int32_t CheckList(const std::string& listPath, bool firstPass);
    std::unique_ptr<DeliveryItem> DeliveryItemFor(int index) const;
    void ShowDownload(DeliveryItem& item, DeliveryPipeline& pipeline);
    void ShowUnpack(DeliveryItem& item, DeliveryPipeline& pipeline);
    template <typename While>
    void FollowProgress(DeliveryItem& item, DeliveryPipeline& pipeline,
                        const std::atomic<int64_t>& counter, While during);
    bool ListWasRepublished();
    // With ListKey: the list's signature, its SHA-256 fields and its
    // revision against SignedRevision; raises EListSignature with the reason.
    void VerifyList(const std::string& listPath);
    // Stored after a completed pass of a signed list.
    void StoreSignedRevision(int32_t revision);
    // The final status becomes "Update Failed".
    void Fail();
    // A line for the log and the front end: why something failed.
    void Tell(const std::string& line);
    void ThrowIfCancelled() const;
    // What a killed run left: temporary files of the launcher's own making.
    void SweepLeftovers();
    void Summarize(double seconds);

    UpdateView& view_;
    Dispatcher& dispatcher_;
    RunOutcome outcome_ = RunOutcome::NothingStale;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<RunLog> log_;
    std::unique_ptr<platform::ExclusiveLock> runLock_;
    std::unique_ptr<DigestCache> cache_;
    RunSummary summary_;
    int64_t bytesPlanned_ = 0; // the download pass's stale files, by the list's sizes
    int64_t bytesDone_ = 0;    // of the files already shown
    // Kept alive from the list to the self-update's file.
    std::unique_ptr<platform::InternetSession> session_;
    std::string lastDownloadFailure_;
    bool refetched_ = false;   // the list was fetched again in this run
    bool listChanged_ = false; // and it had changed: the pass starts over
    bool hostsRefused_ = false;
    std::vector<std::string> listKeys_; // parsed from ListKey
    bool signed_ = false;               // this run's list was verified
};

} // namespace qm
