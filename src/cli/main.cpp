// quillmark-update: one update run of the client in the current folder, on
// the terminal. Exit status 0 when the run did not end on "Update Failed",
// 1 when it did, 2 for a usage or settings error, 3 when the files are
// updated but the hosts file could not be changed, 4 when another update
// runs in the same client folder (nothing was done), 130 when Ctrl-C
// stopped it.
// When the list brings a new quillmark-update, the new one goes on on the
// same terminal once this run is over, and its exit status is the run's.
#include "cli/TerminalView.h"
#include "common/TextToNumber.h"
#include "common/Version.h"
#include "engine/client/Settings.h"
#include "engine/worker/UpdateThread.h"
#include "platform/Files.h"
#include "platform/Processes.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>

namespace {

constexpr int kHostsNotChanged = 3;
constexpr int kOtherRunActive = 4;
constexpr int kInterrupted = 130;

// Whether `candidate` is the very file this process runs from.
bool IsRunningExecutable(const std::string& candidate) {
    const auto running = qm::platform::StampOf(qm::platform::ExecutablePath());
    const auto other = qm::platform::StampOf(candidate);
    return running && other && running->device == other->device && running->fileId == other->fileId;
}

int Run(int argc, char** argv) {
    CLI::App app{"Updates the game client in the current folder from the server named in its "
                 "_settings.ini, as the launcher window does, with status and progress on the "
                 "terminal.",
                 "quillmark-update"};
    bool full = false;
    app.add_flag("--full", full, "check every listed file, whatever the list's revision");
    bool noFetchAhead = false;
    app.add_flag("--no-fetch-ahead", noFetchAhead,
                 "do not fetch the files of a release the server has staged ahead of its time");
    std::string limitRate;
    app.add_option("--limit-rate", limitRate,
                   "download at most RATE bytes a second for this run, over every connection "
                   "(K: KiB, M: MiB, as curl takes it: 500K, 2M; 0: no limit); overrides "
                   "MaxDownloadRate in _settings.ini")
        ->type_name("RATE")
        ->check(CLI::Validator(
            [](std::string& text) {
                int64_t bytes = 0;
                return qm::TryParseRate(text, bytes)
                           ? std::string()
                           : "'" + text + "' is not a rate: a number of bytes a second, " +
                                 "with K or M for KiB or MiB (500K, 2M)";
            },
            "", "RATE"));
    app.set_version_flag("--version", std::string("quillmark-update ") + qm::kVersion);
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
        qm::TerminalView view(stdout, stderr, qm::platform::StandardOutputIsTerminal(),
                              settings[qm::kBaseDir]);
        qm::DirectDispatcher dispatcher;
        qm::GFilesThread run(view, dispatcher);
        run.CopySettings(settings, full);
        if (!limitRate.empty())
            qm::TryParseRate(limitRate, run.MaxDownloadRate);
        view.SetRateLimit(run.MaxDownloadRate);
        run.Report = &view;
        run.FetchAhead = !noFetchAhead;
        qm::platform::CancelOnInterrupt(run.Stop().Flag());
        // A new quillmark-update is not started by a script behind our back:
        // it takes this one's place when the run is over and goes on here.
        std::optional<std::string> replacement;
        run.OnSelfReplacement = [&](const std::string& name, const std::string& fresh) {
            if (!IsRunningExecutable(settings[qm::kBaseDir] + name))
                return false;
            replacement = fresh;
            return true;
        };
        run.Execute();
        view.Finish();
        if (run.Outcome() == qm::RunOutcome::Cancelled) {
            std::fputs("quillmark-update: stopped\n", stderr);
            return kInterrupted;
        }
        if (replacement) {
            std::fputs("quillmark-update: a new version of quillmark-update is installed; it goes "
                       "on from here\n",
                       stderr);
            const std::string exe = qm::platform::ExecutablePath();
            qm::platform::ReplaceRunningExecutable(exe, *replacement);
            return qm::platform::ContinueAs(exe, std::vector<std::string>(argv + 1, argv + argc));
        }
        if (run.Outcome() == qm::RunOutcome::OtherRunActive)
            return kOtherRunActive;
        if (run.Outcome() == qm::RunOutcome::Failed)
            return 1;
        return run.HostsRefused() ? kHostsNotChanged : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillmark-update: %s\n", e.what());
        return 2;
    }
}

} // namespace

int main(int argc, char** argv) {
    const int status = Run(argc, argv);
    // Started by a double click, the console closes with us: the player
    // gets to read how it went first.
    qm::platform::PauseIfConsoleIsOurs();
    return status;
}
