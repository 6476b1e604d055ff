#include "engine/run/RunContext.h"

#include "common/TextRoutines.h"
#include "engine/client/Backups.h"
#include "engine/client/DigestCache.h"
#include "engine/client/LauncherFolder.h"
#include "engine/run/StatusTexts.h"
#include "platform/Clock.h"

namespace qm {

RunContext::RunContext(const RunInputs& in, RunReporter& r, const StopFlag& s)
    : inputs(in), baseDir(in.baseDir), updatesUrl(EndingWith(in.updatesUrl, '/')), reporter(r),
      stop(s), clock(in.clock ? *in.clock : platform::SystemClock()),
      transport(kAgent, s, kConnections, in.maxDownloadRate, clock), log(LauncherFolder(baseDir)) {
    servers.push_back(updatesUrl);
    for (const std::string& mirror : SplitWords(inputs.mirrorUrls, " \t,"))
        servers.push_back(EndingWith(mirror, '/'));
    result.baseDir = baseDir;
    result.updatesUrl = updatesUrl;
    result.atRevision = inputs.atRevision;
    result.signedRevision = inputs.signedRevision;
}

RunContext::~RunContext() = default;

std::string RunContext::UrlOf(const std::string& path) const {
    return servers.front() + path;
}

qm::OrderPlace RunContext::OrderPlace() const {
    return {baseDir, updatesUrl, servers, listSigned, &forms};
}

std::vector<std::string> RunContext::MirrorsOf(const std::string& path) const {
    std::vector<std::string> urls;
    for (size_t i = 1; i < servers.size(); ++i)
        urls.push_back(servers[i] + path);
    return urls;
}

void RunContext::Status(const std::string& text) {
    result.statusText = text;
    reporter.Status(text);
}

void RunContext::Fail(bool shown) {
    result.outcome = RunOutcome::Failed;
    result.statusText = status::kUpdateFailed;
    if (shown)
        reporter.Status(result.statusText);
}

void RunContext::Tell(const std::string& line) {
    log.Line(line);
    reporter.Problem(line);
}

void RunContext::Failed(const Failure& failure) {
    Tell("failed: " + failure.Line());
    ++result.summary.failed;
    result.summary.failures.push_back(failure);
}

} // namespace qm
