#include "engine/worker/UpdateThread.h"

#include "common/TextToNumber.h"
#include "engine/run/CheckPass.h"
#include "engine/run/DownloadPass.h"
#include "engine/delivery/DownloadSinks.h"
#include "engine/run/HostsRedirection.h"
#include "engine/list/ListEntry.h"
#include "engine/run/SelfUpdate.h"
#include "engine/client/Settings.h"
#include "engine/list/Stream.h"
#include "engine/delivery/Unpack.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Processes.h"

#include <optional>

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
    SignedRevision =
        StrToInt(platform::ReadProfileString(fileName, kSettingsSection, kSignedRevision, "0"));
}

template <typename Step> void GFilesThread::WithContext(Step step) {
    if (context_) {
        step(*context_);
        return;
    }
    if (BaseDir.empty())
        BaseDir = platform::CurrentDirectory() + "\\";
    RunContext context(*this);
    context_ = &context;
    struct Clear {
        RunContext*& context;
        ~Clear() { context = nullptr; }
    } clear{context_};
    step(context);
    hostsRefused_ = context.hostsRefused;
}

void GFilesThread::CheckFiles(const StringList& lines) {
    WithContext([&](RunContext& c) { qm::CheckFiles(c, lines); });
}

void GFilesThread::DownloadQueuedFiles() {
    WithContext([&](RunContext& c) { qm::DownloadQueuedFiles(c); });
}

void GFilesThread::PatchHosts(const StringList& section) {
    WithContext([&](RunContext& c) { qm::PatchHosts(c, section); });
}

void GFilesThread::SelfUpdate(const std::string& entry) {
    WithContext([&](RunContext& c) { qm::SelfUpdate(c, entry); });
}

bool GFilesThread::DownloadFile(const std::string& url, const std::string& localPath,
                                bool progress) {
    std::optional<Failure> failure;
    WithContext([&](RunContext& c) {
        ReplacingSink sink(localPath);
        FetchRequest request;
        request.file = FileNameOf(localPath);
        request.url = url;
        request.readSize = 1024;
        request.errorPageIsBody = true;
        failure = c.FetchShown(request, sink, progress);
        if (failure)
            c.Tell("could not fetch " + failure->Line());
    });
    return !failure;
}

void GFilesThread::UnpackFile(const std::string& compressedPath, const std::string& targetPath) {
    platform::File compressed = OpenCompressed(compressedPath);
    // Closed, then deleted, on every way out once it could be opened.
    struct Consumed {
        platform::File& file;
        const std::string& path;
        ~Consumed() {
            file = platform::File();
            platform::DeleteFileIfExists(path);
        }
    } consumed{compressed, compressedPath};
    ContentValidator nothingJudged = ContentValidator::Taking(false, false);
    UnpackIntoReplacement(compressed, targetPath, [&](TStream& source, TStream& target) {
        UnpackStream(source, target, nothingJudged, UnpackLimits{});
    })->Commit(/*durable=*/false);
}

int64_t GFilesThread::UnpackStream(TStream& source, TStream& target, ContentValidator& validator,
                                   const UnpackLimits& limits) {
    UnpackSource = &source;
    GaugeValue = source.GetSize();
    GaugeSel = kFileGauge;
    SetGaugeMax();
    struct Reset {
        GFilesThread& run;
        ~Reset() {
            run.UnpackSource = nullptr;
            run.GaugeValue = 0;
            try {
                run.SetFileProgress();
            } catch (const std::exception&) {
                // the error that ends the unpacking is the one to report
            }
        }
    } reset{*this};
    return DecompressInto(source, target, validator, limits,
                          [this](TCustomBZip2Stream& sender) { UnpackProgress(sender); });
}

void GFilesThread::UnpackProgress(TCustomBZip2Stream& /*sender*/) {
    if (stop_)
        throw ERunCancelled();
    GaugeValue = UnpackSource->Position();
    SetFileProgress();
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
