// What the last runs found: for each client file found good, its stamp
// (size, times, identity) and its digest, kept in the launcher's folder. A
// check skips hashing a file whose stamp has not moved since; "Check files"
// and --full hash everything anyway. A cache that is missing, damaged or
// made for another client folder is an empty one.
#pragma once

#include "platform/Clock.h"
#include "platform/Files.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qm {

// A file changed within this long before its stamp was taken may change
// again without its times showing it (their clock is coarse): it is hashed
// again next time rather than trusted.
inline constexpr int64_t kSettleNs = 2'000'000'000;

class DigestCache {
public:
    // The cache of the client in `baseDir` (with its trailing "\"); what
    // has settled is told by `clock`.
    static std::unique_ptr<DigestCache> Load(const std::string& baseDir,
                                             const Clock& clock = platform::SystemClock());
    // The same from the cache file's text: empty where the text is damaged
    // or made for another folder.
    static std::unique_ptr<DigestCache> FromText(const std::string& baseDir,
                                                 const std::string& text,
                                                 const Clock& clock = platform::SystemClock());
    explicit DigestCache(std::string baseDir, const Clock& clock = platform::SystemClock());

    // The digest the file had when last found good, if it is as it was then.
    std::optional<std::string> Find(const std::string& path,
                                    const platform::FileStamp& stamp) const;
    // A file just found good: its stamp taken before and after hashing it.
    void Remember(const std::string& path, const platform::FileStamp& before,
                  const platform::FileStamp& after, const std::string& digest);
    // A file the launcher has just written and verified as it wrote it:
    // trusted at once where the disk keeps times finer than a second (a
    // change after it would show), else only once it has settled.
    void RememberWritten(const std::string& path, const platform::FileStamp& stamp,
                         const std::string& digest);
    void Forget(const std::string& path);
    // Writes the cache back when it changed; a failure only costs the next
    // start its speed.
    void Save() const;

    static std::string FileName(const std::string& baseDir);
    // The text Save writes.
    std::string Text() const;

private:
    struct Entry {
        platform::FileStamp stamp;
        std::string digest;
    };
    // Text, with mutex_ held.
    std::string TextLocked() const;
    bool Parse(const std::string& text);

    std::string baseDir_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    bool changed_ = false;
};

} // namespace qm
