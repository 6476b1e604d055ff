// The launcher's own folder inside a client: partial downloads, the log, the
// digest cache and the run lock, never among the client's files. And what a
// run that was killed leaves behind.
#pragma once

#include "common/Errors.h"
#include "platform/Files.h"

#include <optional>
#include <string>

namespace qm {

// `baseDir` + ".quillmark\".
std::string LauncherFolder(const std::string& baseDir);
std::string PartialFolder(const std::string& baseDir);
// Where the compressed copy of the content with `md5`, fetched from `url`,
// arrives: named after both, so that a partial download is only ever
// continued into the same content.
std::string PartialPath(const std::string& baseDir, const std::string& url, const std::string& md5);

// One run of the launcher in a client at a time holds it.
class RunLock {
public:
    // The lock of the client in `baseDir`, made with the launcher's folder;
    // nothing when another run holds it. Raises EInOutError when the folder
    // or the lock file cannot be made or opened.
    static std::optional<RunLock> TryTake(const std::string& baseDir);
    // Who holds the lock of the client in `baseDir` ("running in process
    // N"), or "ended"; empty when nobody ever did.
    static std::string Holder(const std::string& baseDir);
    // Whether the run that held it last got to its end.
    bool LastRunEnded() const { return lastRunEnded_; }
    // This run got to its end; the lock goes with the object.
    void MarkEnded() noexcept;

private:
    RunLock(platform::ExclusiveLock lock, bool lastRunEnded)
        : lock_(std::move(lock)), lastRunEnded_(lastRunEnded) {}
    platform::ExclusiveLock lock_;
    bool lastRunEnded_;
};

// Why the lock could not be taken when the system refused it (`e`, raised
// by RunLock::TryTake): which folder (the launcher's, the client's) or file
// this user may not write, whether it belongs to another user, and what
// mends it. Never another run's: that one is told apart by TryTake.
std::string LockRefusal(const std::string& baseDir, const EInOutError& e);

// Deletes what a run that did not get to its end left among the client's
// files: files being written under a temporary name. Only while holding the
// run lock: what another run is making now must not go. The number of
// files deleted.
int SweepLeftovers(const std::string& baseDir);

// Deletes the copies of the list that launchers before this one kept in
// the client folder (this one holds the list in memory): a list left there
// is never taken for the current one.
void DeleteListCopies(const std::string& baseDir) noexcept;

} // namespace qm
