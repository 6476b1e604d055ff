#include "engine/run/RunContext.h"

#include "engine/client/Backups.h"
#include "engine/client/DigestCache.h"
#include "engine/client/LauncherFolder.h"
#include "engine/run/StatusTexts.h"
#include "engine/worker/UpdateThread.h"

namespace qm {

RunContext::RunContext(GFilesThread& w)
    : worker(w), baseDir(w.BaseDir), stop(w.Stop()), transport(kAgent, w.Stop()),
      log(LauncherFolder(w.BaseDir)) {}

RunContext::~RunContext() = default;

std::string RunContext::UrlOf(const std::string& path) const {
    return (servers.empty() ? worker.UpdatesUrl : servers.front()) + path;
}

std::vector<std::string> RunContext::MirrorsOf(const std::string& path) const {
    std::vector<std::string> urls;
    for (size_t i = 1; i < servers.size(); ++i)
        urls.push_back(servers[i] + path);
    return urls;
}

void RunContext::Status(const std::string& text) {
    worker.StatusText = text;
    worker.ShowStatus();
}

void RunContext::Fail() {
    worker.StatusText = status::kUpdateFailed;
    outcome = RunOutcome::Failed;
}

void RunContext::Tell(const std::string& line) {
    log.Line(line);
    if (worker.Report)
        worker.Report->Problem(line);
}

void RunContext::Failed(const Failure& failure) {
    Tell("failed: " + failure.Line());
    ++summary.failed;
    summary.failures.push_back(failure);
}

std::optional<Failure> RunContext::FetchShown(const FetchRequest& request, DownloadSink& sink,
                                              bool shown, std::string* servedFrom) {
    worker.GaugeValue = 0;
    std::optional<Failure> failure = transport.Fetch(
        request, sink,
        [&](int64_t held) {
            if (!shown)
                return;
            worker.GaugeValue = held;
            worker.SetFileProgress();
        },
        nullptr, servedFrom);
    worker.GaugeValue = 0;
    worker.SetFileProgress();
    if (failure && failure->kind == FailureKind::Cancelled)
        throw ERunCancelled();
    return failure;
}

void RunContext::ThrowIfStopped() const {
    if (stop)
        throw ERunCancelled();
}

} // namespace qm
