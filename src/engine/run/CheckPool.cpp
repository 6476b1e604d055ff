#include "engine/run/CheckPool.h"

#include "common/TextRoutines.h"
#include "engine/client/DigestCache.h"
#include "engine/list/ListEntry.h"
#include "engine/content/Validator.h"
#include "platform/Files.h"

#include <algorithm>
#include <chrono>

namespace qm {

CheckPool::CheckPool(const StringList& lines, std::string baseDir, DigestCache* cache,
                     bool useCache, bool withSha256, const StopFlag& stop)
    : lines_(lines), baseDir_(std::move(baseDir)), cache_(cache), useCache_(useCache),
      withSha256_(withSha256), stop_(stop), verdicts_(static_cast<size_t>(lines.Count())),
      hashed_(static_cast<size_t>(lines.Count())), found_(static_cast<size_t>(lines.Count())) {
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
        closing_ = true;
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
    while (!stop_ && verdicts_[static_cast<size_t>(index)] == Verdict::Pending)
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
                return closing_ || stop_ ||
                       (next_ < lines_.Count() && next_ < reached_ + kCheckLookahead);
            });
            if (closing_ || stop_ || next_ >= lines_.Count())
                return;
            index = next_++;
        }
        bool hashed = false;
        const Verdict verdict = Judge(lines_[index], hashed, found_[static_cast<size_t>(index)]);
        hashed_[static_cast<size_t>(index)] = hashed;
        std::lock_guard lock(mutex_);
        verdicts_[static_cast<size_t>(index)] = verdict;
        if (waiting_)
            changed_.notify_all();
    }
}

// A path that leads outside the client is never opened: stale, and the
// download pass refuses it.
CheckPool::Verdict CheckPool::Judge(const std::string& line, bool& hashed, std::string& found) {
    if (SplitFields(line, "|").Count() < 3)
        return Verdict::Malformed; // the run raises the list's error in its turn
    const ListEntry entry = ListEntry::Parse(line);
    if (!PathStaysInside(entry.path))
        return Verdict::Stale;
    const std::string local = baseDir_ + entry.path;
    const std::optional<platform::FileStamp> before = platform::StampOf(local);
    if (!before)
        return Verdict::Stale;
    ContentValidator validator(entry.Expected(withSha256_), Judging::Strongest);
    if (cache_ && useCache_)
        if (std::optional<std::string> known = cache_->Find(entry.path, *before))
            if (std::optional<bool> vouched = validator.Vouches(*known)) {
                if (!*vouched)
                    found = *known;
                return *vouched ? Verdict::Fresh : Verdict::Stale;
            }
    hashed = true;
    const std::optional<FileVerdict> verdict = JudgeFile(local, std::move(validator), stop_);
    if (!verdict)
        return Verdict::Pending; // stopped
    if (verdict->wrong) {
        found = verdict->decisive;
        return Verdict::Stale;
    }
    if (cache_)
        if (std::optional<platform::FileStamp> after = platform::StampOf(local))
            cache_->Remember(entry.path, *before, *after, verdict->decisive);
    return Verdict::Fresh;
}

} // namespace qm
