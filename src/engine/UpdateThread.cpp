#include "engine/UpdateThread.h"

#include "common/TextToNumber.h"
#include "engine/DigestCache.h"
#include "engine/RunLog.h"
#include "engine/Settings.h"
#include "engine/UpdatePaths.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/IniFiles.h"
#include "platform/Processes.h"

namespace qm {

GFilesThread::GFilesThread(UpdateView& view, Dispatcher& dispatcher)
    : OwnExecutable(FileNameOf(platform::ExecutablePath())), view_(view), dispatcher_(dispatcher) {}

GFilesThread::~GFilesThread() = default;

void GFilesThread::CopySettings(const SettingsList& settings, bool fullCheck) {
    UpdatesUrl = settings[kUpdatesUrl];
    FullCheck = fullCheck;
    CreateBackup = StrToInt(settings[kCreateBackup]);
    AtRevision = StrToInt(settings[kAtRevision]);
    const std::string fileName = settings.FileName();
    if (!platform::FileExists(fileName))
        return;
    ListKey = platform::ReadProfileString(fileName, kSettingsSection, kListKey, "");
    HostsAllowed = platform::ReadProfileString(fileName, kSettingsSection, kHostsAllowed, "");
    SignedRevision =
        StrToInt(platform::ReadProfileString(fileName, kSettingsSection, kSignedRevision, "0"));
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

} // namespace qm
