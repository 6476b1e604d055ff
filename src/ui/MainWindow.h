// The launcher's main window: the skin, the status line, the two gauges and
// the buttons, and the update runs it starts.
#pragma once

#include "engine/client/Settings.h"
#include "engine/worker/RunReport.h"
#include "engine/worker/UpdateThread.h"
#include "engine/worker/UpdateView.h"
#include "ui/RunLines.h"
#include "ui/core/Gauge.h"
#include "ui/core/ImageButton.h"
#include "ui/core/Label.h"
#include "ui/core/Toolkit.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::ui {

class TForm1;

class TFMain : public DraggedForm, public UpdateView {
public:
    // Creates the window and its controls (which arms the start timer); the
    // caller runs FormCreate next and then shows the window.
    explicit TFMain(Toolkit& toolkit);
    ~TFMain() override;

    Picture Image1;
    TGauge Gauge1;
    TGauge Gauge2;
    Label Label1;
    Label Label2;
    TImgBtn ImgBtn1;
    TImgBtn ImgBtn2;
    TImgBtn ImgBtn3;
    TImgBtn ImgBtn4;
    TImgBtn ImgBtn5;
    Picture Image2;
    Label Label3;
    std::unique_ptr<Timer> Timer1;
    // Ours, in the panel's free space under the gauges: the run's bytes,
    // speed and time left, then what it did or why it failed.
    Label RunLine1;
    Label RunLine2;

    SettingsList Settings;
    TForm1* Form1 = nullptr;
    // Told every text the status line shows; for the tests that drive the
    // real window from outside.
    std::function<void(const std::string&)> OnStatusShown;
    // Told both of our lines each time they change, one line each.
    std::function<void(const std::string&)> OnRunLinesShown;

    void FormCreate();
    void ImgBtn1Click();
    void ImgBtn2Click();
    void ImgBtn3Click();
    void ImgBtn4Click();
    void ImgBtn5Click();
    void Timer1Timer();
    void FormClose();
    void CloseRequested() override;
    void Show();
    void Close();

    // Writes the revision (decimal text) as AtRevision to `_settings.ini`.
    void UpdateRevision(const std::string& revision) override;

    // The worker's notifications.
    void ShowStatus(const std::string& text) override;
    void SetGaugeMax(Gauge gauge, int64_t maximum) override;
    void SetGaugePosition(Gauge gauge, int64_t position) override;
    void LockButtons() override;
    void UnlockButtons() override;

    bool RunActive() const { return run_.Active(); }
    // Waits until the run under way (told to stop when the window closed)
    // has put everything away, for at most `milliseconds`; whether it has.
    bool WaitForRun(int milliseconds) { return run_.WaitFor(milliseconds); }
    bool Closed() const { return closed_; }
    Toolkit& Kit() { return toolkit_; }

public:
    // Runs a handler; an error ends it and is shown in an error box.
    void Handle(void (TFMain::*handler)());

private:
    // What a run tells beyond its notifications, on its own thread: taken
    // to the window's thread.
    class LinesReport : public RunReport {
    public:
        explicit LinesReport(TFMain& window) : window_(window) {}
        void Problem(const std::string& line) override;
        void Bytes(int64_t done, int64_t planned) override;
        void Finished(const RunSummary& summary) override;

    private:
        TFMain& window_;
    };

    void StartRun(bool fullCheck);
    // Draws our lines as they are now; `paced`: a few times a second at
    // most, the last of a burst drawn once its moment comes.
    void ShowRunLines(bool paced = false);
    void ShapeWindowFromSkin();

    Toolkit& toolkit_;
    std::unique_ptr<WindowHost> host_;
    // The run under way, or the last one.
    RunLines lines_;
    std::unique_ptr<Timer> linesTimer_;
    bool linesDue_ = false;
    std::optional<RunLines::Clock::time_point> linesShown_;
    LinesReport report_{*this};
    RunThread run_;
    // The run under way gave the buttons back: its update is over, and it
    // is fetching a staged release ahead at most.
    bool buttonsBack_ = true;
    bool closed_ = false;
    // Why the first start's shortcut was not made, for the next run's log:
    // no log is open before a run, and a window has no standard error.
    std::string shortcutNote_;
};

} // namespace qm::ui
