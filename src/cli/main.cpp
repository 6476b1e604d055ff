// quillmark-update: one update run of the client in the current folder, on
// the terminal. Exit status 0 when the run did not end on "Update Failed",
// 1 when it did, 2 for a usage or settings error.
#include "cli/TerminalView.h"
#include "engine/Settings.h"
#include "engine/UpdateThread.h"
#include "platform/Processes.h"

#include <CLI/CLI.hpp>
#include <cstdio>

int main(int argc, char** argv) {
    CLI::App app{"Updates the game client in the current folder from the server named in its "
                 "_settings.ini, as the launcher window does, with status and progress on the "
                 "terminal.",
                 "quillmark-update"};
    bool full = false;
    app.add_flag("--full", full, "check every listed file, whatever the list's revision");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    qm::SettingsList settings;
    try {
        if (!qm::LoadSettings(settings)) {
            std::fprintf(stderr, "%s\n", qm::kSettingsNotFound);
            return 2;
        }
        qm::TerminalView view(stdout, qm::platform::StandardOutputIsTerminal(),
                              settings[qm::kBaseDir]);
        qm::DirectDispatcher dispatcher;
        qm::GFilesThread run(view, dispatcher);
        run.CopySettings(settings, full);
        run.Execute();
        view.Finish();
        return run.Outcome() == qm::RunOutcome::Failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
