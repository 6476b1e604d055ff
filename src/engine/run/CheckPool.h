// The check pass's hashing, on every core: the lines of a section are
// looked at ahead of the one the window shows, each file hashed unless the
// digest cache vouches for it. The run reads the verdicts in order.
#pragma once

#include "common/StopFlag.h"
#include "common/StringList.h"
#include "engine/list/ListEntry.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm {

class DigestCache;

// How far ahead of the line the window shows the hashing may go.
inline constexpr int kCheckLookahead = 64;

class CheckPool {
public:
    // Unreadable: the file is there but could not be read; whether it is
    // stale is not known, and fetching it again would not help.
    enum class Verdict { Pending, Fresh, Stale, Malformed, Unreadable };

    // Each line is read into its entry here, once. `cache` may be null;
    // `useCache` false hashes every file all the same. `withSha256`: a file
    // is fresh when its SHA-256 matches the entry's (the lines of a verified
    // signed list), its MD5 not looked at.
    CheckPool(const StringList& lines, std::string baseDir, DigestCache* cache, bool useCache,
              bool withSha256, const StopFlag& stop);
    ~CheckPool();
    CheckPool(const CheckPool&) = delete;
    CheckPool& operator=(const CheckPool&) = delete;

    int Count() const { return static_cast<int>(entries_.size()); }
    // Line `index`'s entry; raises the list index error for a line of fewer
    // than three fields.
    const ListEntry& Entry(int index) const;
    // Waits for line `index`'s verdict; raises EStopped when stopped.
    Verdict Wait(int index);
    // Whether the file of line `index` was hashed (not vouched for by the
    // cache); after Wait.
    bool Hashed(int index) const { return hashed_[static_cast<size_t>(index)]; }
    // What a stale file's digest was found to be (the kind its judgement
    // rests on); empty when it was missing or not read. For an unreadable
    // file, why it could not be read. After Wait.
    const std::string& Found(int index) const { return found_[static_cast<size_t>(index)]; }

private:
    void Work();
    Verdict Judge(const std::optional<ListEntry>& entry, bool& hashed, std::string& found);

    std::vector<std::optional<ListEntry>> entries_;
    const std::string baseDir_;
    DigestCache* cache_;
    const bool useCache_;
    const bool withSha256_;
    const StopFlag& stop_;
    std::vector<std::atomic<Verdict>> verdicts_;
    std::vector<std::atomic<bool>> hashed_;
    std::vector<std::string> found_; // each written by its worker before its verdict
    std::mutex mutex_;
    std::condition_variable changed_;
    int next_ = 0;
    int reached_ = 0;
    bool waiting_ = false; // the run waits for a verdict
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

} // namespace qm
