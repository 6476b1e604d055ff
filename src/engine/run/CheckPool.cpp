#include "engine/run/CheckPool.h"

#include "engine/client/DigestCache.h"
#include "engine/content/Validator.h"
#include "platform/Cores.h"
#include "platform/Files.h"

#include <algorithm>
#include <chrono>

namespace qm {

CheckPool::CheckPool(const StringList& lines, std::string baseDir, DigestCache* cache,
                     bool useCache, bool withSha256, const StopFlag& stop)
    : baseDir_(std::move(baseDir)), cache_(cache), useCache_(useCache), withSha256_(withSha256),
      stop_(stop), verdicts_(static_cast<size_t>(lines.Count())),
      hashed_(static_cast<size_t>(lines.Count())), found_(static_cast<size_t>(lines.Count())) {
    entries_.reserve(static_cast<size_t>(lines.Count()));
    for (const std::string& line : lines)
        entries_.push_back(ListEntry::TryParse(line));
    for (auto& v : verdicts_)
        v = Verdict::Pending;
    for (auto& h : hashed_)
        h = false;
    const unsigned cores = platform::UsableCores();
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

const ListEntry& CheckPool::Entry(int index) const {
    const std::optional<ListEntry>& entry = entries_[static_cast<size_t>(index)];
    if (!entry)
        throw EListError(ListEntry::kPathField);
    return *entry;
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
    const Verdict verdict = verdicts_[static_cast<size_t>(index)];
    if (verdict == Verdict::Pending)
        throw EStopped();
    return verdict;
}

void CheckPool::Work() {
    while (true) {
        int index;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return closing_ || stop_ || (next_ < Count() && next_ < reached_ + kCheckLookahead);
            });
            if (closing_ || stop_ || next_ >= Count())
                return;
            index = next_++;
        }
        bool hashed = false;
        Verdict verdict;
        try {
            verdict = Judge(entries_[static_cast<size_t>(index)], hashed,
                            found_[static_cast<size_t>(index)]);
        } catch (const EStopped&) {
            return; // the run hears it from Wait
        }
        hashed_[static_cast<size_t>(index)] = hashed;
        std::lock_guard lock(mutex_);
        verdicts_[static_cast<size_t>(index)] = verdict;
        if (waiting_)
            changed_.notify_all();
    }
}

// A path that leads outside the client is never opened: stale, and the
// download pass refuses it.
CheckPool::Verdict CheckPool::Judge(const std::optional<ListEntry>& parsed, bool& hashed,
                                    std::string& found) {
    if (!parsed)
        return Verdict::Malformed; // the run raises the list's error in its turn
    const ListEntry& entry = *parsed;
    if (!PathStaysInside(entry.path))
        return Verdict::Stale;
    const std::string local = baseDir_ + entry.path;
    // A file there may still give no stamp: Wine opens none that this user
    // may not read, not even for its attributes. Missing is missing only
    // when the name says so too.
    const std::optional<platform::FileStamp> before = platform::StampOf(local);
    if (!before && !platform::FileExists(local))
        return Verdict::Stale;
    ContentValidator validator(entry.Checked(withSha256_), Judging::Strongest);
    if (before && cache_ && useCache_)
        if (std::optional<std::string> known = cache_->Find(entry.path, *before))
            if (std::optional<bool> vouched = validator.Vouches(*known)) {
                if (!*vouched)
                    found = *known;
                return *vouched ? Verdict::Fresh : Verdict::Stale;
            }
    hashed = true;
    const FileVerdict verdict = JudgeFile(local, std::move(validator), stop_);
    if (verdict.unreadable) {
        found = *verdict.unreadable;
        return Verdict::Unreadable;
    }
    if (verdict.wrong) {
        // An unsigned list's own digest is its MD5: where the SHA-256 beside
        // it disagrees, the MD5 has the last word.
        if (!withSha256_ && !entry.Checked(false).sha256.empty()) {
            const FileVerdict md5 = JudgeFile(
                local, ContentValidator(entry.Expected(false), Judging::Strongest), stop_);
            if (!md5.wrong && !md5.unreadable)
                return Verdict::Fresh;
        }
        found = verdict.decisive;
        return Verdict::Stale;
    }
    if (before && cache_)
        if (std::optional<platform::FileStamp> after = platform::StampOf(local))
            cache_->Remember(entry.path, *before, *after, verdict.decisive);
    return Verdict::Fresh;
}

} // namespace qm
