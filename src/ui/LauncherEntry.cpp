#include "ui/LauncherEntry.h"

#include "platform/Files.h"
#include "platform/Processes.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"

#include <cstdlib>

namespace qm::ui {

namespace {

constexpr int kStopWaitMs = 3000;

// The tests that drive the real window from outside name a file here, and
// read what the status line shows from it.
const char* const kStatusFileVariable = "QUILLMARK_STATUS_FILE";

void WriteReport(const std::string& path, const std::string& text) {
    try {
        platform::ReplacementFile report(path);
        report.Stream().Write(text.data(), text.size());
        report.Commit(/*durable=*/false);
    } catch (const std::exception&) {
    }
}

// Our lines under the gauges go beside it, to the same name with ".lines".
void ReportStatusTo(TFMain& main) {
    const char* file = std::getenv(kStatusFileVariable);
    if (!file || !*file)
        return;
    main.OnStatusShown = [path = std::string(file)](const std::string& text) {
        WriteReport(path, text);
    };
    main.OnRunLinesShown = [path = std::string(file) + ".lines"](const std::string& text) {
        WriteReport(path, text);
    };
}

} // namespace

int LauncherMain(Toolkit& toolkit) {
    toolkit.SetTitle("Quillmark");
    TFMain main(toolkit);
    ReportStatusTo(main);
    main.Handle(&TFMain::FormCreate);
    if (!toolkit.Terminated()) // the missing-settings message ends the program unseen
        main.Show();
    TForm1 options(toolkit, main);
    main.Form1 = &options;
    options.Create();
    toolkit.Run();
    // A run still under way was told to stop; it gets a moment to put its
    // lock, cache and log away, and then the process ends with it wherever
    // it is.
    if (!main.WaitForRun(kStopWaitMs))
        std::_Exit(0);
    return 0;
}

} // namespace qm::ui
