#include "common/TextRoutines.h"
#include "engine/Md5Digest.h"
#include "engine/StatusTexts.h"
#include "engine/UpdatePaths.h"
#include "engine/UpdateThread.h"
#include "platform/Files.h"
#include "platform/Processes.h"

namespace qm {

namespace {

// Not empty, only ASCII letters, digits, ".", "-" and "_", and neither "."
// nor "..": a file directly in the launcher's folder.
bool IsBareFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

void GFilesThread::SelfUpdate(const std::string& entry) {
    if (entry.empty())
        return;
    const FileEntry fields = SplitEntry(entry);
    const std::string& digest = fields.digest;
    const std::string& name = fields.path;
    if (!IsBareFileName(name)) {
        Tell("self-update refused: \"" + name + "\" is not a bare file name");
        StatusText = status::kUpdateFailed;
        ShowStatus();
        return;
    }
    // Any other file would be replaced by the server's and then started:
    // the player's settings, say, or a program of the client.
    if (!platform::SameFileName(name, OwnExecutable)) {
        Tell("self-update refused: \"" + name + "\" is not this launcher's file (" + OwnExecutable +
             ")");
        return;
    }
    // A signed list names the launcher by its SHA-256, as every file it
    // checks.
    const std::optional<FileDigests> running =
        FileDigestsOf(BaseDir + name, !signed_, signed_, *cancel_);
    ThrowIfCancelled();
    if (signed_ ? running->sha256 == fields.sha256 : running->md5 == digest)
        return;
    if (!DownloadFile(UpdatesUrl + name + ".bz2", BaseDir + name + ".bz2", true)) {
        Tell("self-update: " + UpdatesUrl + name +
             ".bz2 could not be fetched: " + lastDownloadFailure_);
        return;
    }
    const std::string fresh = BaseDir + name + ".New";
    try {
        // Digested as it is written: nothing is started unless it is exactly
        // what the list names.
        UnpackLimits limits;
        limits.withSha256 = signed_;
        const Unpacked unpacked = UnpackFile(BaseDir + name + ".bz2", fresh, limits);
        if (unpacked.digest != digest)
            throw Exception("its MD5 is " + unpacked.digest + ", the list names " + digest);
        if (signed_ && unpacked.sha256 != fields.sha256)
            throw Exception("its SHA-256 is " + unpacked.sha256 + ", the signed list names " +
                            fields.sha256);
        Tell("self-update: a new " + name + " is ready");
        if (OnSelfReplacement && OnSelfReplacement(name, fresh))
            return;
        platform::WriteUpdateScript(name);
        platform::RunProgram(BaseDir + platform::UpdateScriptName());
    } catch (const std::exception& e) {
        platform::DeleteFileIfExists(fresh);
        ThrowIfCancelled();
        Tell(std::string("self-update failed: ") + e.what());
        StatusText = status::kUpdateFailed;
        ShowStatus();
    }
}

} // namespace qm
