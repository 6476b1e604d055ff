#include "engine/worker/UpdateThread.h"

#include "common/TextToNumber.h"
#include "engine/client/Settings.h"
#include "engine/list/ListEntry.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Processes.h"

namespace qm {

GFilesThread::GFilesThread(UpdateView& view, Dispatcher& dispatcher)
    : OwnExecutable(FileNameOf(platform::ExecutablePath())), view_(view), dispatcher_(dispatcher) {}

GFilesThread::~GFilesThread() = default;

void GFilesThread::CopySettings(const SettingsList& settings, bool fullCheck) {
    BaseDir = settings[kBaseDir];
    UpdatesUrl = settings[kUpdatesUrl];
    FullCheck = fullCheck;
    CreateBackup = StrToInt(settings[kCreateBackup]);
    AtRevision = StrToInt(settings[kAtRevision]);
    const std::string fileName = settings.FileName();
    if (!platform::FileExists(fileName))
        return;
    ListKey = platform::ReadProfileString(fileName, kSettingsSection, kListKey, "");
    HostsAllowed = platform::ReadProfileString(fileName, kSettingsSection, kHostsAllowed, "");
    MirrorUrls = platform::ReadProfileString(fileName, kSettingsSection, kMirrorUrls, "");
    MaxDownloadRate = DownloadRateSetting(
        platform::ReadProfileString(fileName, kSettingsSection, kMaxDownloadRate, ""));
    SignedRevision =
        StrToInt(platform::ReadProfileString(fileName, kSettingsSection, kSignedRevision, "0"));
    Channel = platform::ReadProfileString(fileName, kSettingsSection, kChannelSetting, "");
    AtChannel = platform::ReadProfileString(fileName, kSettingsSection, kAtChannel, "");
    if (Channel != AtChannel) {
        AtRevision = 0;
        SignedRevision = 0;
    }
}

RunInputs GFilesThread::Inputs() const {
    RunInputs inputs;
    inputs.baseDir = BaseDir;
    inputs.updatesUrl = UpdatesUrl;
    inputs.mirrorUrls = MirrorUrls;
    inputs.maxDownloadRate = MaxDownloadRate;
    inputs.createBackup = CreateBackup;
    inputs.atRevision = AtRevision;
    inputs.fullCheck = FullCheck;
    inputs.listKey = ListKey;
    inputs.hostsAllowed = HostsAllowed;
    inputs.signedRevision = SignedRevision;
    inputs.ownExecutable = OwnExecutable;
    inputs.fetchAhead = FetchAhead;
    inputs.channel = Channel;
    inputs.notes = Notes;
    inputs.clock = Time;
    return inputs;
}

void GFilesThread::Execute() {
    if (BaseDir.empty())
        BaseDir = CurrentBaseDir();
    const RunResult result = RunUpdate(Inputs(), *this, stop_);
    StatusText = result.statusText;
    UpdatesUrl = result.updatesUrl;
    SelfEntry = result.selfEntry;
    AtRevision = result.atRevision;
    SignedRevision = result.signedRevision;
    outcome_ = result.outcome;
    hostsRefused_ = result.hostsRefused;
    summary_ = result.summary;
}

void GFilesThread::Finished(const RunSummary& summary) {
    if (Report)
        Report->Finished(summary);
}

void GFilesThread::Status(const std::string& text) {
    StatusText = text;
    ShowStatus();
}

void GFilesThread::GaugeMax(Gauge gauge, int64_t maximum) {
    GaugeSel = gauge;
    GaugeValue = maximum;
    SetGaugeMax();
}

void GFilesThread::GaugePosition(Gauge gauge, int64_t position) {
    GaugeValue = position;
    if (gauge == kFileGauge)
        SetFileProgress();
    else
        SetTotalProgress();
}

// The channel after the revisions: a run that ends between them leaves the
// revisions to the channel before, and the next run starts anew.
void GFilesThread::StoreRevision(int32_t revision) {
    AtRevision = revision;
    StoreRevision();
    if (Channel != AtChannel) {
        Synchronize([&] {
            WriteSetting(BaseDir, kSignedRevision, std::to_string(SignedRevision));
            WriteSetting(BaseDir, kAtChannel, Channel);
        });
        AtChannel = Channel;
    }
}

// Through the view's thread, as every write of the settings file is made:
// the options dialog writes the same file. Moved to another channel, it
// waits for the revision: stored alone, it would hold the channel before
// to the new one's revisions.
void GFilesThread::StoreSignedRevision(int32_t revision) {
    SignedRevision = revision;
    if (Channel == AtChannel)
        Synchronize(
            [&] { WriteSetting(BaseDir, kSignedRevision, std::to_string(SignedRevision)); });
}

void GFilesThread::Problem(const std::string& line) {
    if (Report)
        Report->Problem(line);
}

void GFilesThread::Bytes(int64_t done, int64_t planned) {
    if (Report)
        Report->Bytes(done, planned);
}

bool GFilesThread::TakeOverReplacement(const std::string& name, const std::string& fresh) {
    return OnSelfReplacement && OnSelfReplacement(name, fresh);
}

void GFilesThread::ShowStatus() {
    Synchronize([this] { view_.ShowStatus(StatusText); });
}

void GFilesThread::SetGaugeMax() {
    Synchronize([this] {
        if (GaugeSel == kFileGauge || GaugeSel == kTotalGauge)
            view_.SetGaugeMax(static_cast<Gauge>(GaugeSel), GaugeValue);
    });
}

void GFilesThread::SetFileProgress() {
    Synchronize([this] { view_.SetGaugePosition(kFileGauge, GaugeValue); });
}

void GFilesThread::SetTotalProgress() {
    Synchronize([this] { view_.SetGaugePosition(kTotalGauge, GaugeValue); });
}

void GFilesThread::StoreRevision() {
    Synchronize([this] { view_.UpdateRevision(std::to_string(AtRevision)); });
}

void GFilesThread::LockButtons() {
    Synchronize([this] { view_.LockButtons(); });
}

void GFilesThread::UnlockButtons() {
    Synchronize([this] { view_.UnlockButtons(); });
}

struct RunThread::State {
    std::mutex mutex;
    std::condition_variable ended;
    GFilesThread* run = nullptr; // while it runs
    bool done = false;
};

RunThread::RunThread(std::unique_ptr<GFilesThread> run) : state_(std::make_shared<State>()) {
    state_->run = run.get();
    thread_ = std::thread([state = state_, run = std::move(run)]() mutable {
        run->Execute();
        {
            std::lock_guard lock(state->mutex);
            state->run = nullptr;
        }
        run.reset(); // its log, cache and lock go here, before anyone hears it ended
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->ended.notify_all();
    });
}

RunThread::~RunThread() {
    if (thread_.joinable())
        thread_.join();
}

RunThread::RunThread(RunThread&&) noexcept = default;

RunThread& RunThread::operator=(RunThread&& other) noexcept {
    if (thread_.joinable())
        thread_.join();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
    return *this;
}

bool RunThread::Active() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return !state_->done;
}

void RunThread::Cancel() {
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    if (state_->run)
        state_->run->Cancel();
}

bool RunThread::WaitFor(int milliseconds) {
    if (!state_)
        return true;
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return state_->done; });
}

} // namespace qm
