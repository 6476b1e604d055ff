#include "engine/CheckPool.h"

#include "common/TextRoutines.h"
#include "engine/DigestCache.h"
#include "engine/Md5Digest.h"
#include "engine/UpdatePaths.h"
#include "platform/Files.h"

#include <algorithm>
#include <chrono>

namespace qm {

CheckPool::CheckPool(const StringList& lines, std::string baseDir, DigestCache* cache,
                     bool useCache, bool withSha256, const std::atomic<bool>& cancel)
    : lines_(lines), baseDir_(std::move(baseDir)), cache_(cache), useCache_(useCache),
      withSha256_(withSha256), cancel_(cancel), verdicts_(static_cast<size_t>(lines.Count())),
      hashed_(static_cast<size_t>(lines.Count())) {
    for (auto& v : verdicts_)
        v = Verdict::Pending;
    for (auto& h : hashed_)
        h = false;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
        threads_.emplace_back([this] { Work(); });
}

CheckPool::~CheckPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

// Most verdicts are in before the run asks (the files are looked at ahead):
// those cost no lock. The workers hear where the run is only now and then,
// which keeps them well inside the lookahead without a wake-up per line.
CheckPool::Verdict CheckPool::Wait(int index) {
    const Verdict ready = verdicts_[static_cast<size_t>(index)];
    if (ready != Verdict::Pending && index % (kCheckLookahead / 4) != 0)
        return ready;
    std::unique_lock lock(mutex_);
    reached_ = index;
    changed_.notify_all();
    // Looked at now and then: the flag is set from anywhere, a signal too.
    waiting_ = true;
    while (!cancel_ && verdicts_[static_cast<size_t>(index)] == Verdict::Pending)
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    waiting_ = false;
    return verdicts_[static_cast<size_t>(index)];
}

void CheckPool::Work() {
    while (true) {
        int index;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stop_ || cancel_ ||
                       (next_ < lines_.Count() && next_ < reached_ + kCheckLookahead);
            });
            if (stop_ || cancel_ || next_ >= lines_.Count())
                return;
            index = next_++;
        }
        bool hashed = false;
        const Verdict verdict = Judge(lines_[index], hashed);
        hashed_[static_cast<size_t>(index)] = hashed;
        std::lock_guard lock(mutex_);
        verdicts_[static_cast<size_t>(index)] = verdict;
        if (waiting_)
            changed_.notify_all();
    }
}

// A path that leads outside the client is never opened: stale, and the
// download pass refuses it.
CheckPool::Verdict CheckPool::Judge(const std::string& line, bool& hashed) {
    const StringList fields = SplitFields(line, "|");
    if (fields.Count() < 3)
        return Verdict::Malformed; // the run raises the list's error in its turn
    const std::string& path = fields[2];
    // A signed list's entry is checked by its SHA-256 alone: the file that
    // has it is the file the publisher digested, MD5 and all.
    const std::string digest =
        withSha256_ ? (fields.Count() > 3 ? fields[3] : std::string()) : fields[1];
    if (!PathStaysInside(path))
        return Verdict::Stale;
    const std::string local = baseDir_ + path;
    const std::optional<platform::FileStamp> before = platform::StampOf(local);
    if (!before)
        return Verdict::Stale;
    if (cache_ && useCache_)
        if (std::optional<std::string> known = cache_->Find(path, *before);
            known && known->size() == digest.size()) // an MD5 says nothing of a SHA-256
            return *known == digest ? Verdict::Fresh : Verdict::Stale;
    hashed = true;
    const std::optional<FileDigests> digests =
        FileDigestsOf(local, !withSha256_, withSha256_, cancel_);
    if (!digests)
        return Verdict::Pending; // cancelled
    const std::optional<std::string> found = withSha256_ ? digests->sha256 : digests->md5;
    if (*found != digest)
        return Verdict::Stale;
    if (cache_)
        if (std::optional<platform::FileStamp> after = platform::StampOf(local))
            cache_->Remember(path, *before, *after, *found);
    return Verdict::Fresh;
}

} // namespace qm
