// GFilesThread: one update run, on a worker of its own, and the
// notifications through which it shows its progress. It never touches a
// control: every change the user sees is a notification that sets the
// fields first and then hands a routine to the view's thread, waiting for it.
// The run itself (engine/run) knows nothing of it: the worker copies its
// fields into the run's inputs, turns what the run reports into its fields
// and notifications, and copies the run's result back. The run's queue of
// stale entries and the source it unpacks are the run's own.
#pragma once

#include "common/StopFlag.h"
#include "engine/run/UpdateRun.h"
#include "engine/worker/RunReport.h"
#include "engine/worker/UpdateView.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm {

class SettingsList;

class GFilesThread : public RunReporter {
public:
    GFilesThread(UpdateView& view, Dispatcher& dispatcher);
    ~GFilesThread() override;
    GFilesThread(const GFilesThread&) = delete;
    GFilesThread& operator=(const GFilesThread&) = delete;

    // The fields, in their documented order.
    int64_t GaugeValue = 0;
    std::string StatusText;
    int32_t CreateBackup = 0;
    int32_t AtRevision = 0;
    bool FullCheck = false;
    int32_t GaugeSel = 0;
    std::string UpdatesUrl;
    std::string SelfEntry;
    // The client folder with its trailing "\". Handed in by whoever starts
    // the run; a run started without one takes the current directory.
    std::string BaseDir;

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
    // Bytes a second the run downloads at most (MaxDownloadRate is in KiB
    // a second); 0: no limit.
    int64_t MaxDownloadRate = 0;
    // The file name of the running launcher: the only name the list's
    // "self" entry may give.
    std::string OwnExecutable;
    // The files of a release the server has staged are fetched ahead once
    // the update is complete.
    bool FetchAhead = true;
    // The channel followed (Channel; empty: the live one), and the one
    // AtRevision and SignedRevision were stored for (AtChannel).
    std::string Channel;
    std::string AtChannel;
    // What the run says in its log first (RunInputs::notes).
    std::vector<std::string> Notes;
    // What the run's pauses, timeouts and download limit go by, and the
    // digest cache's settling; none: the system's clock. Tests hand one
    // they move on themselves.
    const Clock* Time = nullptr;

    // What the window hands a run before it starts: BaseDir, UpdatesUrl,
    // CreateBackup and AtRevision from the settings (the last two as
    // integers, raising EConvertError for other text), and whether it is a
    // full check; and ListKey, HostsAllowed, SignedRevision, MirrorUrls,
    // MaxDownloadRate, Channel and AtChannel from the settings file. Moved
    // to another channel than the revisions were stored for, the run starts
    // from none: its revisions are another channel's.
    void CopySettings(const SettingsList& settings, bool fullCheck);
    // The fields as the run takes them.
    RunInputs Inputs() const;

    // The whole update run. Never raises: every failure ends as the status
    // text "Update Failed".
    virtual void Execute();
    // After Execute: how the run ended, and what it did.
    RunOutcome Outcome() const { return outcome_; }
    // The list asked for host redirections that could not be written.
    bool HostsRefused() const { return hostsRefused_; }
    const RunSummary& Summary() const { return summary_; }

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
    void LockButtons() override;
    void UnlockButtons() override;

    // Runs a routine on the view's thread while the run waits.
    void Synchronize(FunctionRef<void()> routine) { dispatcher_.Synchronize(routine); }

    // What the run reports, as fields and notifications.
    void Status(const std::string& text) override;
    void GaugeMax(Gauge gauge, int64_t maximum) override;
    void GaugePosition(Gauge gauge, int64_t position) override;
    void StoreRevision(int32_t revision) override;
    void StoreSignedRevision(int32_t revision) override;
    void Problem(const std::string& line) override;
    void Bytes(int64_t done, int64_t planned) override;
    bool TakeOverReplacement(const std::string& name, const std::string& fresh) override;
    void Finished(const RunSummary& summary) override;

private:
    UpdateView& view_;
    Dispatcher& dispatcher_;
    StopFlag stop_;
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
