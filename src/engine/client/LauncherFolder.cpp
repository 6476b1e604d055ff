#include "engine/client/LauncherFolder.h"

#include "engine/content/Md5.h"
#include "platform/Processes.h"

#include <chrono>
#include <thread>

namespace qm {

namespace {

// What the run lock says after a run that got to its end.
const char* const kRunEnded = "ended";

} // namespace

std::string LauncherFolder(const std::string& baseDir) {
    return baseDir + ".quillmark\\";
}

std::string PartialFolder(const std::string& baseDir) {
    return LauncherFolder(baseDir) + "partial\\";
}

std::string PartialPath(const std::string& baseDir, const std::string& url,
                        const std::string& md5) {
    const bool zstd = url.size() > 4 && url.compare(url.size() - 4, 4, ".zst") == 0;
    return PartialFolder(baseDir) + Md5Hex(url + "\n" + md5) + (zstd ? ".zst" : ".bz2");
}

namespace {

std::string LockFile(const std::string& baseDir) {
    return LauncherFolder(baseDir) + "run.lock";
}

} // namespace

// The holder writes its name just after it took the lock: a moment later
// it is there.
std::string RunLock::Holder(const std::string& baseDir) {
    std::string holder;
    for (int look = 0; look < 50; ++look) {
        holder = platform::ExclusiveLock::ReadHolder(LockFile(baseDir));
        if (!holder.empty() && holder != kRunEnded)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return holder;
}

std::optional<RunLock> RunLock::TryTake(const std::string& baseDir) {
    const std::string folder = LauncherFolder(baseDir);
    platform::ForceFolders(folder);
    platform::MarkHidden(folder);
    const std::string file = LockFile(baseDir);
    std::optional<platform::ExclusiveLock> lock = platform::ExclusiveLock::TryAcquire(file);
    if (!lock)
        return std::nullopt;
    const bool ended = platform::ExclusiveLock::ReadHolder(file) == kRunEnded;
    try {
        lock->WriteHolder("running in process " + std::to_string(platform::ProcessId()));
    } catch (const std::exception&) {
        // held all the same; a full disk only keeps the name from others
    }
    return RunLock(std::move(*lock), ended);
}

void RunLock::MarkEnded() noexcept {
    try {
        lock_.WriteHolder(kRunEnded);
    } catch (const std::exception&) {
        // the next run sweeps for nothing; no harm
    }
}

namespace {

std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

struct Refused {
    std::string path;
    bool file = false;
    std::optional<std::string> owner; // as OtherOwner tells it
};

// The file the system named, or the folder it was to be made in; the
// launcher's folder rather than a file in it when both are another user's.
Refused WhatRefused(const std::string& named, const std::string& launcher) {
    Refused refused;
    refused.path = WithoutTrailingSeparator(named);
    refused.file = platform::FileExists(refused.path);
    if (!refused.file && !platform::DirectoryExists(refused.path))
        refused.path = FolderOf(refused.path);
    refused.owner = platform::OtherOwner(refused.path);
    if (refused.file && refused.owner && FolderOf(refused.path) == launcher)
        if (std::optional<std::string> its = platform::OtherOwner(launcher))
            return {launcher, false, std::move(its)};
    return refused;
}

} // namespace

// Made by another user, as a rule: a run of the launcher as root or as an
// administrator.
std::string LockRefusal(const std::string& baseDir, const EInOutError& e) {
    const std::string client = platform::ShownFolder(baseDir);
    const std::string launcher = platform::ShownFolder(LauncherFolder(baseDir));
    const Refused refused = WhatRefused(e.FileName(), launcher);
    const std::string which = refused.path == client     ? "the client folder "
                              : refused.path == launcher ? "the launcher's folder "
                              : refused.file             ? "the file "
                                                         : "the folder ";
    const std::string write = refused.file ? "write it" : "write in it";
    const std::string deleting =
        refused.path == client ? "" : " (or delete it: the launcher makes it anew)";
    const std::string why = " (" + std::string(e.what()) + "): ";
    if (!refused.owner)
        return which + refused.path + " is read-only for this user, who may not " + write + why +
               "make it writable" + deleting;
    const std::string& owner = *refused.owner;
    return which + refused.path + " belongs to another user" +
           (owner.empty() ? "" : " (" + owner + ")") + " and this user may not " + write + why +
           "give this user the right to " + write + deleting + ", or start the launcher as " +
           (owner.empty() ? "that user" : owner);
}

int SweepLeftovers(const std::string& baseDir) {
    int swept = 0;
    platform::ForEachFile(baseDir, [&](const std::string& path) {
        if (platform::IsTemporaryName(path)) {
            platform::DeleteFileIfExists(path);
            ++swept;
        }
    });
    return swept;
}

void DeleteListCopies(const std::string& baseDir) noexcept {
    for (const char* name : {"files.lst", "files.lst.bz2", "files.lst.new", "files.lst.new.bz2"})
        platform::DeleteFileIfExists(baseDir + name);
}

} // namespace qm
