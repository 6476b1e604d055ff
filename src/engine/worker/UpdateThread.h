// GFilesThread: one update run, on a worker of its own, and the
// notifications through which it shows its progress. It never touches a
// control: every change the user sees is a notification that sets the
// fields first and then hands a routine to the view's thread, waiting for it.
// The run's work itself is done by its steps (UpdateRun and the files it
// names); the operations here are the fronts through which they are known.
#pragma once

#include "common/StopFlag.h"
#include "common/StringList.h"
#include "engine/run/RunContext.h"
#include "engine/worker/RunReport.h"
#include "engine/worker/UpdateView.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qm {

class TStream;
class TCustomBZip2Stream;
class ContentValidator;
class SettingsList;
struct UnpackLimits;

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
    // The client folder with its trailing "\". Handed in by whoever starts
    // the run; a run started without one takes the current directory.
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
    // Servers of the same files tried after UpdatesUrl (blanks or commas
    // between them).
    std::string MirrorUrls;
    // The file name of the running launcher: the only name the list's
    // "self" entry may give.
    std::string OwnExecutable;

    // What the window hands a run before it starts: BaseDir, UpdatesUrl,
    // CreateBackup and AtRevision from the settings (the last two as
    // integers, raising EConvertError for other text), and whether it is a
    // full check; and ListKey, HostsAllowed, SignedRevision and MirrorUrls
    // from the settings file.
    void CopySettings(const SettingsList& settings, bool fullCheck);

    // The whole update run. Never raises: every failure ends as the status
    // text "Update Failed".
    virtual void Execute();
    // After Execute: how the run ended, and what it did.
    RunOutcome Outcome() const { return outcome_; }
    // The list asked for host redirections that could not be written.
    bool HostsRefused() const { return hostsRefused_; }
    const RunSummary& Summary() const { return summary_; }

    // The run's operations, as the run calls them; outside a run each works
    // on a context of its own.
    // Queues the stale entries of one file section.
    void CheckFiles(const StringList& lines);
    // Downloads, backs up, unpacks and verifies the queue; leaves the final
    // status in StatusText.
    void DownloadQueuedFiles();
    // Redirects host names in the hosts file from the list's host lines.
    void PatchHosts(const StringList& section);
    // Replaces the launcher's own executable when the list's entry differs.
    void SelfUpdate(const std::string& entry);

    // Fetches `url` into `localPath` as it is, whatever the server's answer
    // (a server error is tried again first). True when the URL opened and
    // the whole body was stored; false when it did not open or the body
    // broke off on every try (the local file untouched). Raises EInOutError
    // when the local file cannot be created or written.
    bool DownloadFile(const std::string& url, const std::string& localPath, bool progress);
    // Unpacks a bzip2 file into `targetPath` and deletes the compressed file
    // (whenever it could be opened). The target is replaced only after the
    // whole content was unpacked; on failure it stays as it was.
    void UnpackFile(const std::string& compressedPath, const std::string& targetPath);
    // The copy loop with the file gauge following the compressed source; the
    // bytes written, each handed to `validator`.
    int64_t UnpackStream(TStream& source, TStream& target, ContentValidator& validator,
                         const UnpackLimits& limits);
    void UnpackProgress(TCustomBZip2Stream& sender);

    // Asks the run to stop as soon as it can: no new file starts, transfers
    // under way end, what arrived of them is kept for the next run. Safe
    // from any thread; its flag from a signal handler too.
    void Cancel() { stop_.Stop(); }
    StopFlag& Stop() { return stop_; }
    const StopFlag& Stop() const { return stop_; }

    // Who hears the run's problems, bytes and summary besides its log file;
    // none by default.
    RunReport* Report = nullptr;
    // Who may take over the launcher's replacement instead of the update
    // script: told the executable's name and the verified new file beside
    // it; true when it took over (the terminal front end goes on as the new
    // executable itself once the run is over).
    std::function<bool(const std::string& name, const std::string& fresh)> OnSelfReplacement;

    // The notifications.
    void ShowStatus();
    void SetGaugeMax();
    void SetFileProgress();
    void SetTotalProgress();
    void StoreRevision();
    void LockButtons();
    void UnlockButtons();

    // Runs a routine on the view's thread while the run waits.
    void Synchronize(FunctionRef<void()> routine) { dispatcher_.Synchronize(routine); }

private:
    friend void RunUpdate(GFilesThread& worker);
    // The run's context, or one made for the call outside a run.
    template <typename Step> void WithContext(Step step);

    UpdateView& view_;
    Dispatcher& dispatcher_;
    StopFlag stop_;
    RunContext* context_ = nullptr; // while Execute runs
    RunOutcome outcome_ = RunOutcome::NothingStale;
    bool hostsRefused_ = false;
    RunSummary summary_;
};

// A run on a thread of its own, owned by whoever started it: it can be told
// to stop, and is waited for (with a deadline) so that the program never
// ends while a run still puts its lock, cache and log away.
class RunThread {
public:
    RunThread() = default;
    // Starts `run`'s Execute; the run is freed on its thread when it ends.
    explicit RunThread(std::unique_ptr<GFilesThread> run);
    // Waits for the run without a deadline.
    ~RunThread();
    RunThread(RunThread&&) noexcept;
    RunThread& operator=(RunThread&&) noexcept;

    // Whether a run was started and has not ended (freed) yet.
    bool Active() const;
    void Cancel();
    // Waits until the run has ended, for at most `milliseconds`; whether it
    // has.
    bool WaitFor(int milliseconds);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace qm
