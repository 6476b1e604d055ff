#include "engine/run/SelfUpdate.h"

#include "engine/delivery/DownloadSinks.h"
#include "engine/client/LauncherFolder.h"
#include "engine/list/ListEntry.h"
#include "engine/run/RunContext.h"
#include "engine/run/StatusTexts.h"
#include "engine/list/Stream.h"
#include "engine/delivery/Unpack.h"
#include "engine/worker/UpdateThread.h"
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
    return c.FetchShown(request, sink);
}

// N.New, unpacked from the copy and judged as it is written: nothing is
// started unless it is exactly what the list names.
void Unpack(RunContext& c, const ListEntry& entry, const std::string& partial,
            const std::string& fresh) {
    ContentValidator validator(entry.Expected(c.listSigned), Judging::Every);
    platform::File compressed = OpenCompressed(partial);
    std::unique_ptr<platform::ReplacementFile> file =
        UnpackIntoReplacement(compressed, fresh, [&](TStream& source, TStream& target) {
            c.worker.UnpackStream(source, target, validator,
                                  LimitsFor(source.GetSize(), c.baseDir));
        });
    if (std::optional<std::string> wrong = validator.Judge())
        throw Exception(*wrong);
    file->Commit(/*durable=*/true);
}

} // namespace

void SelfUpdate(RunContext& c, const std::string& entry) {
    if (entry.empty())
        return;
    GFilesThread& w = c.worker;
    const ListEntry self = ListEntry::Parse(entry);
    const std::string& name = self.path;
    if (!IsBareFileName(name)) {
        c.Tell("self-update refused: \"" + name + "\" is not a bare file name");
        c.Status(status::kUpdateFailed);
        return;
    }
    // Any other file would be replaced by the server's and then started:
    // the player's settings, say, or a program of the client.
    if (!platform::SameFileName(name, w.OwnExecutable)) {
        c.Tell("self-update refused: \"" + name + "\" is not this launcher's file (" +
               w.OwnExecutable + ")");
        return;
    }
    const std::optional<FileVerdict> running =
        JudgeFile(c.baseDir + name,
                  ContentValidator(self.Expected(c.listSigned), Judging::Strongest), c.stop);
    c.ThrowIfStopped();
    if (!running->wrong)
        return;
    const std::string url = w.UpdatesUrl + name + ".bz2";
    const std::string partial = PartialPath(c.baseDir, url, self.md5);
    const std::string fresh = c.baseDir + name + ".New";
    try {
        if (std::optional<Failure> failure = Download(c, self, partial)) {
            c.ThrowIfStopped();
            if (failure->kind == FailureKind::Unreachable) {
                c.Tell("self-update: " + failure->Line());
                return; // passed over: the next start tries again
            }
            throw EFailure(*failure);
        }
        Unpack(c, self, partial, fresh);
        platform::DeleteFileIfExists(partial);
        c.Tell("self-update: a new " + name + " is ready");
        if (w.OnSelfReplacement && w.OnSelfReplacement(name, fresh))
            return;
        platform::WriteUpdateScript(name);
        platform::RunProgram(c.baseDir + platform::UpdateScriptName());
    } catch (const std::exception& e) {
        platform::DeleteFileIfExists(fresh);
        c.ThrowIfStopped();
        platform::DeleteFileIfExists(partial);
        c.Tell("self-update failed: " + UnpackFailureText(e, {}));
        c.Status(status::kUpdateFailed);
    }
}

} // namespace qm
