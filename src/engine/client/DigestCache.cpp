/*
 * Keeps a map from path to file stamp and digest, and moves it to and from a text file guarded by
 * its own MD5. Load reads that file and hands it to FromText, where Parse either accepts the whole
 * text or leaves the map empty. During a run, Find answers from the map while Remember,
 * RememberWritten and Forget alter it under one mutex and set a flag when something changed. Save
 * looks at that flag and writes the text that TextLocked builds, so Parse and TextLocked must
 * agree on the field order.
 */
#include "engine/client/DigestCache.h"

#include "engine/client/LauncherFolder.h"
#include "engine/content/Md5.h"

#include <algorithm>
#include <string_view>

namespace qm {

namespace {

// The first line names the format and the client folder; the second is the
// MD5 of all that follows, so that a damaged file reads as no cache at all.
const char* const kHeader = "quillmark digest cache 1";

// Plain decimal, as the cache writes it; a negative number for the large
// identities written as signed.
bool ParseNumber(std::string_view text, int64_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the
    // multiplication below cannot wrap. An empty text or a lone "-" is refused here too.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    }
    // Negating while unsigned lets the lowest int64_t through, whose magnitude has no positive
    // int64_t.
    value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

} // namespace

std::string DigestCache::FileName(const std::string& baseDir) {
    return LauncherFolder(baseDir) + "digests";
}

// The clock is held by reference, so it must outlive the cache.
DigestCache::DigestCache(std::string baseDir, const Clock& clock)
    : baseDir_(std::move(baseDir)), clock_(clock) {}

std::unique_ptr<DigestCache> DigestCache::Load(const std::string& baseDir, const Clock& clock) {
    try {
        return FromText(baseDir, platform::ReadWholeFile(FileName(baseDir)), clock);
    } catch (const std::exception&) {
        // A file that cannot be read, as on a first run, gives an empty cache instead of an error.
        return std::make_unique<DigestCache>(baseDir, clock);
    }
}

std::unique_ptr<DigestCache> DigestCache::FromText(const std::string& baseDir,
                                                   const std::string& text, const Clock& clock) {
    auto cache = std::make_unique<DigestCache>(baseDir, clock);
    // Parse adds entries as it goes, so a bad line halfway leaves the earlier ones behind; they
    // are dropped here.
    if (!cache->Parse(text))
        cache->entries_.clear();
    return cache;
}

// Lines after the three of the header: path, size, modified, changed,
// device, file id and digest, separated by tabs (a path holds none: the
// list's fields are separated by "|"). Read without copying each field: a
// start after a revision bump reads thousands of them.
// What a file was found to have: its MD5, or its SHA-256 where a signed list
// named one.
constexpr size_t kMd5Text = 32;
constexpr size_t kSha256Text = 64;

bool DigestCache::Parse(const std::string& text) {
    std::string_view rest(text);
    auto nextLine = [&](std::string_view& line) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return false;
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view header, folder, sum;
    // The order matters: each nextLine moves `rest` on, so it holds just the body by the time it
    // is hashed.
    if (!nextLine(header) || header != kHeader || !nextLine(folder) || folder != baseDir_ ||
        !nextLine(sum) || Md5Hex(std::string(rest)) != sum)
        return false;
    std::string_view line;
    while (nextLine(line)) {
        std::string_view fields[7];
        for (int f = 0; f < 7; ++f) {
            // The seventh field takes whatever is left of the line, so only six tabs are searched
            // for.
            const size_t tab = f < 6 ? line.find('\t') : line.size();
            if (tab == std::string_view::npos)
                return false;
            fields[f] = line.substr(0, tab);
            line.remove_prefix(std::min(line.size(), tab + 1));
        }
        Entry entry;
        int64_t device = 0, id = 0;
        if (fields[0].empty() || !ParseNumber(fields[1], entry.stamp.size) ||
            !ParseNumber(fields[2], entry.stamp.modifiedNs) ||
            !ParseNumber(fields[3], entry.stamp.changedNs) || !ParseNumber(fields[4], device) ||
            !ParseNumber(fields[5], id) ||
            (fields[6].size() != kMd5Text && fields[6].size() != kSha256Text))
            return false;
        entry.stamp.device = static_cast<uint64_t>(device);
        entry.stamp.fileId = static_cast<uint64_t>(id);
        entry.digest = std::string(fields[6]);
        // TextLocked writes in map order, so each path belongs at the end and the hint spares a
        // search.
        entries_.emplace_hint(entries_.end(), std::string(fields[0]), std::move(entry));
    }
    // Text left over means the last line has no line end, and the whole cache is refused.
    return rest.empty();
}

std::string DigestCache::Text() const {
    std::lock_guard lock(mutex_);
    return TextLocked();
}

std::string DigestCache::TextLocked() const {
    std::string body;
    for (const auto& [path, entry] : entries_) {
        const platform::FileStamp& s = entry.stamp;
        // Device and file id are unsigned but written as signed: 18446744073709551615 becomes
        // "-1", which ParseNumber reads and Parse casts back to the same value.
        body += path + "\t" + std::to_string(s.size) + "\t" + std::to_string(s.modifiedNs) + "\t" +
                std::to_string(s.changedNs) + "\t" +
                std::to_string(static_cast<int64_t>(s.device)) + "\t" +
                std::to_string(static_cast<int64_t>(s.fileId)) + "\t" + entry.digest + "\n";
    }
    return std::string(kHeader) + "\n" + baseDir_ + "\n" + Md5Hex(body) + "\n" + body;
}

std::optional<std::string> DigestCache::Find(const std::string& path,
                                             const platform::FileStamp& stamp) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.stamp == stamp))
        return std::nullopt;
    return it->second.digest;
}

void DigestCache::Remember(const std::string& path, const platform::FileStamp& before,
                           const platform::FileStamp& after, const std::string& digest) {
    // With the clock at 10 s, a file modified at 7.5 s counts as settled, but one modified at 8 s
    // or later does not.
    const int64_t settled = clock_.FileTimeNs() - kSettleNs;
    const bool trusted = before == after && before.modifiedNs < settled &&
                         before.changedNs < settled && path.find('\t') == std::string::npos &&
                         path.find('\n') == std::string::npos;
    std::lock_guard lock(mutex_);
    if (!trusted) {
        // The erase stands first because || would skip it once changed_ is true. Dropping the old
        // entry makes the next Find miss, so the file is hashed again.
        changed_ = entries_.erase(path) > 0 || changed_;
        return;
    }
    Entry& entry = entries_[path];
    // An identical entry leaves changed_ alone, so a run that learns nothing new writes no file.
    if (entry.stamp == before && entry.digest == digest)
        return;
    entry = {before, digest};
    changed_ = true;
}

void DigestCache::RememberWritten(const std::string& path, const platform::FileStamp& stamp,
                                  const std::string& digest) {
    constexpr int64_t kSecond = 1'000'000'000;
    // One nonzero fraction is enough: 5'000'000'100 ns shows a fine clock, while two whole-second
    // times count as coarse.
    const bool fineClock = stamp.modifiedNs % kSecond != 0 || stamp.changedNs % kSecond != 0;
    if (!fineClock) {
        // The same stamp serves as before and after, so of the stamp checks only the settling one
        // can fail.
        Remember(path, stamp, stamp, digest);
        return;
    }
    if (path.find('\t') != std::string::npos || path.find('\n') != std::string::npos)
        return;
    std::lock_guard lock(mutex_);
    entries_[path] = {stamp, digest};
    changed_ = true;
}

void DigestCache::Forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    changed_ = entries_.erase(path) > 0 || changed_;
}

void DigestCache::Save() const {
    std::lock_guard lock(mutex_);
    if (!changed_)
        return;
    try {
        platform::ForceFolders(LauncherFolder(baseDir_));
        platform::ReplacementFile file(FileName(baseDir_));
        // mutex_ is already held and is not recursive, so calling Text here would lock it twice.
        const std::string text = TextLocked();
        file.Stream().Write(text.data(), text.size());
        // Durability is not needed: a file damaged by a crash fails the MD5 check in Parse and
        // reads as empty.
        file.Commit(/*durable=*/false);
    } catch (const std::exception&) {
    }
}

} // namespace qm
