/*
 * Holds an exclusive lock on a file in OUT for as long as a PublishLock lives, and clears
 * temporary files from the folder tree. The constructor either ends with the lock held or throws.
 */
#include "tools/publish/PublishLock.h"

#include "platform/Processes.h"
#include "tools/publish/Publisher.h"

#include <ctime>
#include <filesystem>

namespace qm::publish {

namespace fs = std::filesystem;

namespace {

const char* const kLockName = ".quillmark-publish.lock";

std::string Now() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    return text;
}

} // namespace

PublishLock::PublishLock(const std::string& out) : path_(out + "/" + kLockName) {
    // A lock gained on a file whose name is gone is dropped at the end of the round, and the next
    // round tries again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto lock = platform::ExclusiveLock::TryAcquire(path_);
        if (!lock)
            throw Refusal("another quillmark-publish is publishing into " + out + ": " +
                          platform::ExclusiveLock::ReadHolder(path_));
        // Held, but perhaps on a file its last holder was removing: the
        // lock counts only on the file that the name still stands for.
        if (fs::exists(path_)) {
            lock_.emplace(std::move(*lock));
            lock_->WriteHolder("process " + std::to_string(platform::ProcessId()) + " since " +
                               Now());
            return;
        }
    }
    throw Refusal("the lock file " + path_ + " keeps going away");
}

PublishLock::~PublishLock() {
    if (lock_) {
        // The file is deleted while the lock is still held. Released first, the lock could be
        // taken by another run, whose file would then be deleted here.
        platform::DeleteFileIfExists(path_);
        lock_.reset();
    }
}

void SweepOut(const std::string& out) {
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator();
         ++it)
        if (it->is_regular_file() && platform::IsTemporaryName(it->path().filename().string()))
            platform::DeleteFileIfExists(it->path().string());
}

} // namespace qm::publish
