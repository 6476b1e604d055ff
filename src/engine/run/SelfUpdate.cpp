#include "engine/run/SelfUpdate.h"

#include "engine/client/LauncherFolder.h"
#include "engine/content/Validator.h"
#include "engine/delivery/DownloadSinks.h"
#include "engine/delivery/Unpack.h"
#include "engine/list/ListEntry.h"
#include "engine/run/FileOperations.h"
#include "engine/run/RunContext.h"
#include "platform/Files.h"
#include "platform/Processes.h"

namespace qm {

namespace {

// The new launcher's compressed copy, the file gauge counting its bytes;
// the failure when it did not come.
std::optional<Failure> Download(RunContext& c, const ListEntry& entry, const std::string& partial) {
    PartialFileSink sink(partial, c.baseDir);
    FetchRequest request;
    request.file = entry.path;
    request.url = c.UrlOf(entry.path + ".bz2");
    request.mirrors = c.MirrorsOf(entry.path + ".bz2");
    request.onRetry = [&](const std::string& why) { c.Tell(entry.path + ": " + why); };
    return DownloadFile(c, request, sink);
}

} // namespace

void SelfUpdate(RunContext& c, const std::string& entry) {
    if (entry.empty())
        return;
    const ListEntry self = ListEntry::Parse(entry);
    const std::string& name = self.path;
    const std::string& own = c.inputs.ownExecutable;
    if (!IsBareFileName(name)) {
        c.Tell("self-update refused: \"" + name + "\" is not a bare file name");
        c.Fail(/*shown=*/true);
        return;
    }
    // Any other file would be replaced by the server's and then started:
    // the player's settings, say, or a program of the client.
    if (!platform::SameFileName(name, own)) {
        c.Tell("self-update refused: \"" + name + "\" is not this launcher's file (" + own + ")");
        return;
    }
    const FileVerdict running =
        JudgeFile(c.baseDir + name,
                  ContentValidator(self.Expected(c.listSigned), Judging::Strongest), c.stop);
    if (!running.wrong)
        return;
    const std::string partial = PartialPath(c.baseDir, c.updatesUrl + name + ".bz2", self.md5);
    const std::string fresh = c.baseDir + name + ".New";
    try {
        if (std::optional<Failure> failure = Download(c, self, partial)) {
            if (failure->kind == FailureKind::Unreachable) {
                c.Tell("self-update: " + failure->Line());
                return; // passed over: the next start tries again
            }
            throw EFailure(*failure);
        }
        // Nothing is started unless it is exactly what the list names.
        ContentValidator validator(self.Expected(c.listSigned), Judging::Every);
        UnpackFile(c, partial, fresh, validator);
        c.Tell("self-update: a new " + name + " is ready");
        if (c.reporter.TakeOverReplacement(name, fresh))
            return;
        platform::WriteUpdateScript(name);
        platform::RunProgram(c.baseDir + platform::UpdateScriptName());
    } catch (const std::exception& e) {
        platform::DeleteFileIfExists(fresh);
        c.stop.ThrowIfStopped();
        platform::DeleteFileIfExists(partial);
        c.Tell("self-update failed: " + UnpackFailureText(e, {}));
        c.Fail(/*shown=*/true);
    }
}

} // namespace qm
