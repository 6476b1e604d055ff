#include "common/TextRoutines.h"
#include "engine/Md5Digest.h"
#include "engine/StatusTexts.h"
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
    const StringList fields = SplitFields(entry, "|");
    const std::string& digest = fields[1];
    const std::string& name = fields[2];
    (void)fields[0];
    if (!IsBareFileName(name)) {
        StatusText = status::kUpdateFailed;
        ShowStatus();
        return;
    }
    if (FileDigestHex(BaseDir + name) == digest)
        return;
    if (!DownloadFile(UpdatesUrl + name + ".bz2", BaseDir + name + ".bz2", true))
        return;
    const std::string fresh = BaseDir + name + ".New";
    try {
        UnpackFile(BaseDir + name + ".bz2", fresh);
        // Nothing is started unless it is exactly what the list names.
        if (FileDigestHex(fresh) != digest)
            throw Exception("digest differs");
        platform::WriteUpdateScript(name);
        platform::RunProgram(BaseDir + platform::UpdateScriptName());
    } catch (const std::exception&) {
        StatusText = status::kUpdateFailed;
        ShowStatus();
        platform::DeleteFileIfExists(fresh);
    }
}

} // namespace qm
