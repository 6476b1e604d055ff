#include "engine/DigestCache.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/Delivery.h"
#include "engine/Md5Digest.h"

#include <atomic>
#include <sstream>

namespace qm {

namespace {

// The first line names the format and the client folder; the second is the
// MD5 of all that follows, so that a damaged file reads as no cache at all.
const char* const kHeader = "quillmark digest cache 1";

std::atomic<int64_t> settleForTesting{-1};

int64_t Settle() {
    const int64_t testing = settleForTesting.load();
    return testing >= 0 ? testing : kSettleNs;
}

bool ParseNumber(const std::string& text, int64_t& value) {
    return TryStrToInt64(text, value);
}

} // namespace

void SetSettleForTesting(int64_t nanoseconds) {
    settleForTesting.store(nanoseconds);
}

std::string DigestCache::FileName(const std::string& baseDir) {
    return LauncherFolder(baseDir) + "digests";
}

DigestCache::DigestCache(std::string baseDir) : baseDir_(std::move(baseDir)) {}

std::unique_ptr<DigestCache> DigestCache::Load(const std::string& baseDir) {
    auto cache = std::make_unique<DigestCache>(baseDir);
    try {
        platform::File file =
            platform::File::Open(FileName(baseDir), platform::Access::Read, platform::Share::Read,
                                 platform::Disposition::OpenExisting);
        std::string text;
        char buffer[65536];
        while (size_t got = file.Read(buffer, sizeof buffer))
            text.append(buffer, got);
        if (!cache->Parse(text))
            cache->entries_.clear();
    } catch (const std::exception&) {
    }
    return cache;
}

// Lines after the two of the header: path, size, modified, changed, device,
// file id and digest, separated by tabs (a path holds none: the list's
// fields are separated by "|", and names with control bytes are escaped).
bool DigestCache::Parse(const std::string& text) {
    std::istringstream in(text);
    std::string header, folder, sum;
    if (!std::getline(in, header) || header != kHeader || !std::getline(in, folder) ||
        folder != baseDir_ || !std::getline(in, sum))
        return false;
    const size_t bodyStart = static_cast<size_t>(in.tellg());
    if (Md5Hex(text.substr(bodyStart)) != sum)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        StringList fields = SplitFields(line, "\t"); // last field first
        if (fields.Count() != 7)
            return false;
        Entry entry;
        uint64_t device = 0, id = 0;
        int64_t d = 0, i = 0;
        if (!ParseNumber(fields[5], entry.stamp.size) ||
            !ParseNumber(fields[4], entry.stamp.modifiedNs) ||
            !ParseNumber(fields[3], entry.stamp.changedNs) || !ParseNumber(fields[2], d) ||
            !ParseNumber(fields[1], i) || fields[0].size() != 32)
            return false;
        device = static_cast<uint64_t>(d);
        id = static_cast<uint64_t>(i);
        entry.stamp.device = device;
        entry.stamp.fileId = id;
        entry.digest = fields[0];
        entries_[fields[6]] = std::move(entry);
    }
    return true;
}

std::string DigestCache::Text() const {
    std::string body;
    for (const auto& [path, entry] : entries_) {
        const platform::FileStamp& s = entry.stamp;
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
    const int64_t settled = platform::NowNs() - Settle();
    const bool trusted = before == after && before.modifiedNs < settled &&
                         before.changedNs < settled && path.find('\t') == std::string::npos &&
                         path.find('\n') == std::string::npos;
    std::lock_guard lock(mutex_);
    if (!trusted) {
        changed_ = entries_.erase(path) > 0 || changed_;
        return;
    }
    Entry& entry = entries_[path];
    if (entry.stamp == before && entry.digest == digest)
        return;
    entry = {before, digest};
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
        const std::string text = Text();
        file.Stream().Write(text.data(), text.size());
        file.Commit(/*durable=*/false);
    } catch (const std::exception&) {
    }
}

} // namespace qm
