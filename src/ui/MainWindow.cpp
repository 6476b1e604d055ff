#include "ui/MainWindow.h"

#include "engine/client/LauncherFolder.h"
#include "engine/run/RunLog.h"
#include "engine/run/StatusTexts.h"
#include "engine/worker/UpdateThread.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/SystemFolders.h"
#include "ui/OptionsDialog.h"
#include "ui/core/SkinRegion.h"

#include <utility>

namespace qm::ui {

namespace {

const Color kCaptionColor = Color::FromColorValue(11771269);
// The colour of the status line: our lines read as its company.
const Color kRunLineColor = Color::FromColorValue(9404254);
// A download reports far more often than anyone can read, and each new
// text is a redraw.
constexpr auto kBytesInterval = std::chrono::milliseconds(250);
// How long a check waits for a run fetching ahead to stop.
constexpr int kRunStopWaitMs = 3000;

} // namespace

TFMain::TFMain(Toolkit& toolkit)
    : DraggedForm(800, 599), Image1(*this, {0, 0, 800, 599}),
      Gauge1(*this, {127, 531, 430, 5}, {0, 0, 0}, Color::FromColorValue(9853758)),
      Gauge2(*this, {127, 546, 430, 5}, {0, 0, 0}, Color::FromColorValue(4800910)),
      Label1(*this, {33, 526, 88, 13}, "Загрузка файла", kCaptionColor),
      Label2(*this, {33, 540, 88, 13}, "Общий прогресс", kCaptionColor),
      ImgBtn1(*this, {696, 496, 81, 81}), ImgBtn2(*this, {567, 498, 130, 39}),
      ImgBtn3(*this, {567, 535, 122, 34}), ImgBtn4(*this, {768, 15, 20, 20}),
      ImgBtn5(*this, {715, 18, 52, 15}), Image2(*this, {56, 232, 425, 105}),
      Label3(*this, {128, 512, 429, 13}, "", Color::FromColorValue(9404254), TextAlign::Center),
      RunLine1(*this, {33, 556, 524, 13}, "", kRunLineColor),
      RunLine2(*this, {33, 569, 524, 13}, "", kRunLineColor), toolkit_(toolkit) {
    host_ = toolkit.CreateWindow(*this, Placement::CenterScreen, nullptr);
    AttachHost(host_.get());
    Label1.FitCaption = Label2.FitCaption = true;
    RunLine1.FitCaption = RunLine2.FitCaption = true;

    auto load = [&](const char* name) { return toolkit.LoadArtwork(name); };
    Image1.SetVisible(false);
    Image1.SetPicture(load("skin.bmp"));

    const ImagePtr playOver = load("play_over.png");
    ImgBtn1.SetPicture(playOver);
    ImgBtn1.Stretch = true;
    ImgBtn1.SetPictureNormal(load("play_normal.png"));
    ImgBtn1.SetPictureOver(playOver);
    ImgBtn1.SetPicturePressed(playOver);

    // Lit under the pointer like the other buttons, which players expect of
    // a button (one picture for every state left it looking dead).
    const ImagePtr checkOver = load("check_over.png");
    ImgBtn2.Transparent = true;
    ImgBtn2.SetPicture(checkOver);
    ImgBtn2.SetPictureNormal(load("check.png"));
    ImgBtn2.SetPictureOver(checkOver);
    ImgBtn2.SetPicturePressed(checkOver);

    const ImagePtr closeOver = load("close_over.png");
    ImgBtn3.Transparent = true;
    ImgBtn3.SetPicture(closeOver);
    ImgBtn3.SetPictureNormal(load("close_normal.png"));
    ImgBtn3.SetPictureOver(closeOver);
    ImgBtn3.SetPicturePressed(closeOver);

    ImgBtn4.SetPicture(load("small_close.bmp"));
    ImgBtn4.SetVisible(false);
    ImgBtn5.SetPicture(load("options.bmp"));
    ImgBtn5.SetVisible(false);
    Image2.SetPicture(load("logo.png"));

    ImgBtn1.OnClick = [this] { Handle(&TFMain::ImgBtn1Click); };
    ImgBtn2.OnClick = [this] { Handle(&TFMain::ImgBtn2Click); };
    ImgBtn3.OnClick = [this] { Handle(&TFMain::ImgBtn3Click); };
    ImgBtn4.OnClick = [this] { Handle(&TFMain::ImgBtn4Click); };
    ImgBtn5.OnClick = [this] { Handle(&TFMain::ImgBtn5Click); };

    Timer1 = toolkit.CreateTimer();
    Timer1->Start(1000, [this] { Handle(&TFMain::Timer1Timer); });
    linesTimer_ = toolkit.CreateTimer();
}

// A run still under way would wait for ever on a window that is gone: it
// is told to stop and hears nothing more, and is waited for here.
TFMain::~TFMain() {
    if (run_.Active()) {
        toolkit_.Dispatcher().Close();
        run_.Cancel();
    }
}

void TFMain::Handle(void (TFMain::*handler)()) {
    RunHandler(toolkit_, [&] { (this->*handler)(); });
}

void TFMain::FormCreate() {
    const bool found = LoadSettings(Settings);
    if (found && Settings[kInstalled] == "0") {
        // Written first, so that the shortcut is attempted once only.
        WriteInstalled(Settings);
        const std::string why =
            platform::CreateShortcut(Settings[kLinkName], Settings[kBaseDir], "Play Lineage II");
        if (!why.empty())
            shortcutNote_ =
                "the desktop shortcut \"" + Settings[kLinkName] + "\" was not made: " + why;
    }
    if (!found) {
        Timer1->Stop();
        toolkit_.ShowMessage(kSettingsNotFound);
        toolkit_.Terminate();
    }
    ShapeWindowFromSkin();
}

void TFMain::ShapeWindowFromSkin() {
    const ImagePtr& skin = Image1.GetPicture();
    if (!skin)
        return;
    SetBackground(skin);
    host_->SetRegion(RegionFromSkin(*skin));
}

void TFMain::Show() {
    host_->Show();
}

// The window system's close (Alt+F4, the close command) is the close
// button's; Esc does nothing here.
void TFMain::CloseRequested() {
    Handle(&TFMain::ImgBtn3Click);
}

void TFMain::Close() {
    Timer1->Stop();
    FormClose();
    host_->Hide();
    toolkit_.Terminate();
}

void TFMain::ImgBtn1Click() {
    platform::RunProgram(Settings[kBaseDir] + Settings[kRunCustom]);
    Close();
}

void TFMain::ImgBtn2Click() {
    StartRun(true);
}
void TFMain::ImgBtn3Click() {
    Close();
}
void TFMain::ImgBtn4Click() {
    Close();
}

void TFMain::ImgBtn5Click() {
    SetEnabled(false);
    if (Form1)
        Form1->Show();
}

void TFMain::Timer1Timer() {
    Timer1->Stop();
    StartRun(false);
}

void TFMain::FormClose() {
    // No notification of a run still under way reaches the window or the
    // settings any more; the run is told to stop, and stops soon, leaving
    // no torn or temporary file behind.
    toolkit_.Dispatcher().Close();
    run_.Cancel();
    closed_ = true;
    Settings = SettingsList();
}

void TFMain::StartRun(bool fullCheck) {
    // One run at a time: the timer's, a check, or two quick clicks. A run
    // that gave the buttons back is only fetching a staged release ahead
    // (telling the window nothing): the check the player asks for comes
    // first, and what arrived stays for later.
    if (run_.Active()) {
        if (!buttonsBack_)
            return;
        run_.Cancel();
        if (!run_.WaitFor(kRunStopWaitMs))
            return;
    }
    buttonsBack_ = false;
    Label3.SetCaption("");
    auto run = std::make_unique<GFilesThread>(*this, toolkit_.Dispatcher());
    run->CopySettings(Settings, fullCheck);
    run->Report = &report_;
    if (!shortcutNote_.empty())
        run->Notes.push_back(std::exchange(shortcutNote_, {}));
    lines_.Started();
    ShowRunLines();
    run_ = RunThread(std::move(run));
}

void TFMain::ShowRunLines(bool paced) {
    const auto now = RunLines::Clock::now();
    if (paced && linesShown_ && now - *linesShown_ < kBytesInterval) {
        if (!linesDue_) {
            linesDue_ = true;
            linesTimer_->Start(static_cast<int>(kBytesInterval.count()), [this] {
                linesTimer_->Stop();
                linesDue_ = false;
                ShowRunLines();
            });
        }
        return;
    }
    linesShown_ = now;
    if (RunLine1.Caption() == lines_.First() && RunLine2.Caption() == lines_.Second())
        return;
    RunLine1.SetCaption(lines_.First());
    RunLine2.SetCaption(lines_.Second());
    if (OnRunLinesShown)
        OnRunLinesShown(lines_.First() + "\n" + lines_.Second() + "\n");
}

void TFMain::LinesReport::Problem(const std::string& line) {
    window_.toolkit_.Dispatcher().Synchronize([&] { window_.lines_.Problem(line); });
}

void TFMain::LinesReport::Bytes(int64_t done, int64_t planned) {
    const auto now = RunLines::Clock::now();
    window_.toolkit_.Dispatcher().Synchronize([&] {
        window_.lines_.Bytes(now, done, planned);
        window_.ShowRunLines(/*paced=*/true);
    });
}

void TFMain::LinesReport::Finished(const RunSummary& summary) {
    window_.toolkit_.Dispatcher().Synchronize([&] {
        const std::string log =
            platform::NativePath(RunLog::FileName(LauncherFolder(window_.Settings[kBaseDir])));
        window_.lines_.Finished(summary, window_.Label3.Caption() == status::kUpdateFailed, log);
        window_.ShowRunLines();
    });
}

void TFMain::UpdateRevision(const std::string& revision) {
    WriteAtRevision(Settings[kBaseDir], revision);
}

void TFMain::ShowStatus(const std::string& text) {
    Label3.SetCaption(text);
    if (OnStatusShown)
        OnStatusShown(text);
}

void TFMain::SetGaugeMax(Gauge gauge, int64_t maximum) {
    (gauge == kFileGauge ? Gauge1 : Gauge2).SetMaxValue(maximum);
}

void TFMain::SetGaugePosition(Gauge gauge, int64_t position) {
    (gauge == kFileGauge ? Gauge1 : Gauge2).SetProgress(position);
}

void TFMain::LockButtons() {
    ImgBtn1.SetVisible(false);
    ImgBtn2.SetVisible(false);
    ImgBtn5.SetEnabled(false);
}

void TFMain::UnlockButtons() {
    buttonsBack_ = true;
    ImgBtn1.SetVisible(true);
    ImgBtn2.SetVisible(true);
    ImgBtn5.SetEnabled(true);
}

} // namespace qm::ui
