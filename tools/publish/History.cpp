/*
 * Keeps a publishing history on disk: index files name versions, lists and releases, and a shared
 * folder holds content under its SHA-256. Load reads the indexes into memory; the Record methods
 * add to them, trim, store content not there yet, rewrite their index and then call DropUnneeded,
 * which deletes content that nothing kept still names. Record comes before RecordRelease, which
 * stores only the list and relies on the files' content being there. Vectors run oldest first, and
 * queries walk them from the back.
 */
#include "tools/publish/History.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/content/Validator.h"
#include "engine/list/ListEntry.h"
#include "engine/list/ListModel.h"
#include "engine/list/ListPointer.h"
#include "platform/Files.h"
#include "platform/Signatures.h"
#include "tools/publish/SourceScan.h"
#include "tools/publish/WorkerPool.h"

#include <algorithm>
#include <set>

namespace qm::publish {

namespace {

const char* const kIndex = "/versions";
const char* const kListIndex = "/lists";
const char* const kContent = "/files/";
const char* const kReleaseIndex = "/releases";

// The lists' index; a damaged one is no index, and costs the next publish
// its list patches only.
std::vector<History::Version> ReadLists(const std::string& file) {
    std::vector<History::Version> lists;
    std::string text;
    try {
        if (!platform::FileExists(file))
            return lists;
        text = platform::ReadWholeFile(file);
    } catch (const std::exception&) {
        return lists;
    }
    for (const std::string& line : SplitWords(text, "\r\n")) {
        const StringList fields = SplitFields(line, "|");
        int64_t size = -1;
        // The size is written last yet read as fields[0], so SplitFields numbers from the line's
        // end. One bad line empties the whole result instead of leaving a gap in it.
        if (fields.Count() != 2 || !IsSha256Hex(fields[1]) || !TryStrToInt64(fields[0], size) ||
            size < 0)
            return {};
        lists.push_back({fields[1], "", static_cast<uint64_t>(size)});
    }
    return lists;
}

// The releases' index; a damaged one restores nothing, and says so when a
// rollback asks.
std::vector<History::Release> ReadReleases(const std::string& file) {
    std::vector<History::Release> releases;
    try {
        if (!platform::FileExists(file))
            return releases;
        for (const std::string& line : SplitWords(platform::ReadWholeFile(file), "\r\n")) {
            // The live channel's field is empty: split at every "|".
            std::vector<std::string> f;
            // The bound is at <= size so that a trailing empty field still counts: "7||t" gives
            // "7", "" and "t", and "7|" gives "7" and "".
            for (size_t at = 0, bar; at <= line.size(); at = bar + 1) {
                bar = std::min(line.find('|', at), line.size());
                f.push_back(line.substr(at, bar - at));
            }
            History::Release r;
            int64_t files = -1, bytes = -1;
            if (f.size() != 6 || !TryStrToInt(f[0], r.rev) ||
                (!f[1].empty() && !IsChannelName(f[1])) || !IsSha256Hex(f[3]) ||
                !TryStrToInt64(f[4], files) || !TryStrToInt64(f[5], bytes) || files < 0 ||
                bytes < 0)
                return {};
            r.channel = f[1];
            r.time = f[2];
            r.listSha256 = f[3];
            r.files = static_cast<size_t>(files);
            r.bytes = static_cast<uint64_t>(bytes);
            releases.push_back(r);
        }
    } catch (const std::exception&) {
        return {};
    }
    return releases;
}

// The index is committed durably while content copies are not: a copy lost or cut short can be
// told by its size and hash in Intact or ListOf, but an index has no hash to be checked by.
void WriteIndex(const std::string& file, const std::string& text) {
    platform::ReplacementFile index(file);
    index.Stream().Write(text.data(), text.size());
    index.Commit(/*durable=*/true);
}

} // namespace

History History::Load(const std::string& folder, std::vector<std::string>& warnings) {
    History history;
    history.folder_ = folder;
    // Both are read before the versions, so a missing or damaged versions file leaves lists and
    // releases in place.
    history.lists_ = ReadLists(folder + kListIndex);
    history.releases_ = ReadReleases(folder + kReleaseIndex);
    const std::string index = folder + kIndex;
    if (!platform::FileExists(index))
        return history; // a first publish with it: nothing is wrong
    std::string text;
    try {
        text = platform::ReadWholeFile(index);
    } catch (const std::exception& e) {
        warnings.push_back("history " + folder + ": " + e.what() +
                           "; files are published whole, and the history starts anew");
        return history;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = TrimControl(text.substr(start, end - start));
        start = end + 1;
        if (line.empty())
            continue;
        const StringList fields = SplitFields(line, "|");
        Version v;
        int64_t size = -1;
        if (fields.Count() != 4 || !IsSha256Hex(fields[2]) || !IsMd5Hex(fields[1]) ||
            !TryStrToInt64(fields[0], size) || size < 0 || PathRefusal(fields[3])) {
            warnings.push_back("history " + folder + kIndex + ": damaged (\"" +
                               EscapeControl(line.substr(0, 80)) +
                               "\"); files are published whole, and the history starts anew");
            // The good lines read so far go as well: with a line missing, Steps would pair
            // versions that did not follow each other.
            history.versions_.clear();
            return history;
        }
        v.sha256 = fields[2];
        v.md5 = fields[1];
        v.size = static_cast<uint64_t>(size);
        history.versions_[fields[3]].push_back(v);
    }
    return history;
}

std::string History::ContentOf(const std::string& sha256) const {
    return folder_ + kContent + sha256;
}

std::vector<History::Version>
History::Earlier(const std::string& path, const std::string& currentSha256, size_t count) const {
    std::vector<Version> earlier;
    const auto found = versions_.find(path);
    if (found == versions_.end())
        return earlier;
    // The set starts with the current hash, so that neither it nor a repeat is returned: recorded
    // A, B, A, C with C current gives A, then B.
    std::set<std::string> seen{currentSha256};
    for (auto it = found->second.rbegin(); it != found->second.rend() && earlier.size() < count;
         ++it)
        if (seen.insert(it->sha256).second)
            earlier.push_back(*it);
    return earlier;
}

std::vector<std::pair<History::Version, History::Version>> History::Steps(const std::string& path,
                                                                          size_t count) const {
    std::vector<std::pair<Version, Version>> steps;
    const auto found = versions_.find(path);
    if (found == versions_.end())
        return steps;
    const std::vector<Version>& v = found->second;
    // Pairs neighbours from the back: for A, B, C and a count of 2 it gives (B, C), then (A, B). A
    // single version has no pair.
    for (size_t i = v.size(); i >= 2 && steps.size() < count; --i)
        steps.emplace_back(v[i - 2], v[i - 1]);
    return steps;
}

// Compares the size first, so a missing or cut-short file is told without reading it through; only
// a size that fits leads to hashing the whole content.
bool History::Intact(const Version& version, const StopFlag& stop) const {
    const std::string content = ContentOf(version.sha256);
    const std::optional<platform::FileStamp> stamp = platform::StampOf(content);
    if (!stamp || static_cast<uint64_t>(stamp->size) != version.size)
        return false;
    return DigestFile(content, false, true, stop).sha256 == version.sha256;
}

// Copies content first, then trims the versions, writes the index and only then deletes. A stop or
// an error during copying thus leaves the old index on the disk, with the content it names
// untouched.
void History::Record(const std::vector<SourceFile>& files, size_t keep, size_t keepContent,
                     bool dropOthers, const StopFlag& stop, std::vector<std::string>& warnings) {
    // Remembered because DiskCost and the later DropUnneeded calls from RecordList and
    // RecordRelease apply the same limit.
    keepContent_ = keepContent;
    platform::ForceFolders(folder_ + kContent);
    for (const SourceFile& f : files) {
        std::vector<Version>& path = versions_[f.path];
        // Only the last version is compared: a file that goes from A to B and back to A is
        // recorded as A, B, A, which keeps Steps in the order of the releases.
        if (!path.empty() && path.back().sha256 == f.sha256)
            continue;
        const std::string content = ContentOf(f.sha256);
        if (!platform::FileExists(content)) {
            platform::File in =
                platform::File::Open(f.source, platform::Access::Read, platform::Share::Read,
                                     platform::Disposition::OpenExisting);
            platform::ReplacementFile copy(content);
            // Hashes the very bytes being copied, since the source can change between its scan and
            // this read.
            ContentValidator validator({f.digest, f.sha256}, Judging::Every);
            std::vector<char> buffer(1 << 20);
            while (const size_t got = in.Read(buffer.data(), buffer.size())) {
                stop.ThrowIfStopped();
                validator.Feed(buffer.data(), got);
                copy.Stream().Write(buffer.data(), got);
            }
            // A judgement here means a mismatch: the loop moves on before Commit and before the
            // version is added, so the index does not name this content for the path.
            if (validator.Judge()) {
                warnings.push_back("history: " + f.path +
                                   " changed while it was published; its version is not kept");
                continue;
            }
            copy.Commit(/*durable=*/false);
        }
        path.push_back({f.sha256, f.digest, f.size});
    }
    // Files no longer published take their versions with them.
    std::set<std::string> published;
    for (const SourceFile& f : files)
        published.insert(f.path);
    if (dropOthers)
        std::erase_if(versions_, [&](const auto& entry) { return !published.count(entry.first); });
    std::string text;
    for (auto& [path, versions] : versions_) {
        if (versions.size() > keep)
            versions.erase(versions.begin(), versions.end() - static_cast<std::ptrdiff_t>(keep));
        for (const Version& v : versions) {
            text += path + "|" + v.sha256 + "|" + v.md5 + "|" + std::to_string(v.size) + "\n";
        }
    }
    WriteIndex(folder_ + kIndex, text);
    DropUnneeded();
}

std::vector<History::Version> History::EarlierLists(const std::string& currentSha256, size_t count,
                                                    const StopFlag& stop) const {
    std::vector<Version> earlier;
    std::set<std::string> seen{currentSha256};
    // The hash is marked as seen before Intact reads the file; a damaged list is passed over
    // without using up the count, and older ones get a turn.
    for (auto it = lists_.rbegin(); it != lists_.rend() && earlier.size() < count; ++it)
        if (seen.insert(it->sha256).second && Intact(*it, stop))
            earlier.push_back(*it);
    return earlier;
}

void History::RecordList(const std::string& text, const std::string& sha256) {
    if (!lists_.empty() && lists_.back().sha256 == sha256)
        return;
    platform::ForceFolders(folder_ + kContent);
    const std::string content = ContentOf(sha256);
    if (!platform::FileExists(content)) {
        platform::ReplacementFile copy(content);
        copy.Stream().Write(text.data(), text.size());
        copy.Commit(/*durable=*/false);
    }
    // Unlike a file's versions, a list published again moves to the newest end instead of standing
    // twice, so repeats do not crowd others out of kKeptLists.
    std::erase_if(lists_, [&](const Version& v) { return v.sha256 == sha256; });
    lists_.push_back({sha256, "", text.size()});
    if (lists_.size() > kKeptLists)
        lists_.erase(lists_.begin(), lists_.end() - static_cast<std::ptrdiff_t>(kKeptLists));
    std::string index;
    for (const Version& v : lists_)
        index += v.sha256 + "|" + std::to_string(v.size) + "\n";
    WriteIndex(folder_ + kListIndex, index);
    DropUnneeded();
}

void History::RecordRelease(Release release, const std::string& listText, size_t keep) {
    keepReleases_ = keep;
    platform::ForceFolders(folder_ + kContent);
    const std::string content = ContentOf(release.listSha256);
    if (!platform::FileExists(content)) {
        platform::ReplacementFile copy(content);
        copy.Stream().Write(listText.data(), listText.size());
        copy.Commit(/*durable=*/false);
    }
    releases_.push_back(std::move(release));
    // The cached set lacks the new release; without this reset DropUnneeded below could delete
    // content that release needs.
    neededByReleases_.reset();
    if (releases_.size() > keep)
        releases_.erase(releases_.begin(), releases_.end() - static_cast<std::ptrdiff_t>(keep));
    std::string index;
    for (const Release& r : releases_)
        index += std::to_string(r.rev) + "|" + r.channel + "|" + r.time + "|" + r.listSha256 + "|" +
                 std::to_string(r.files) + "|" + std::to_string(r.bytes) + "\n";
    WriteIndex(folder_ + kReleaseIndex, index);
    DropUnneeded();
}

std::string History::ListOf(const Release& release) const {
    const std::string file = ContentOf(release.listSha256);
    std::string text;
    if (platform::FileExists(file))
        text = platform::ReadWholeFile(file);
    if (platform::Sha256Hex(text.data(), text.size()) != release.listSha256)
        throw std::runtime_error("history " + folder_ + ": the list of revision " +
                                 std::to_string(release.rev) + " is missing or damaged");
    return text;
}

const std::set<std::string>& History::NeededByReleases() const {
    if (neededByReleases_)
        return *neededByReleases_;
    // Filled in place and kept, since each list must be read and hashed to build it. RecordRelease
    // clears it, and other code that changes releases_ must do the same.
    std::set<std::string>& needed = neededByReleases_.emplace();
    for (const Release& r : releases_) {
        // Added before the list is read, so even a damaged list's file is not deleted.
        needed.insert(r.listSha256);
        try {
            const ListModel list(ListOf(r));
            for (const auto& [path, entry] : list.Entries())
                needed.insert(entry.sha256);
            if (list.Self())
                needed.insert(list.Self()->sha256);
        } catch (const std::exception&) {
            // A release whose list is gone keeps nothing: it cannot be restored.
        }
    }
    return needed;
}

// A file counts toward rollbackBytes only if a release needs it and no patch base or kept list
// does. Leftovers named by neither count in bytes alone.
History::Cost History::DiskCost() const {
    Cost cost;
    cost.releases = releases_.size();
    const std::set<std::string>& byReleases = NeededByReleases();
    std::set<std::string> byPatches;
    // Walks from the newest version: with 5 versions and a keepContent_ of 2, i takes 5 and 4 and
    // stops at 3, so the last two count. The default of SIZE_MAX takes them all.
    for (const auto& [path, versions] : versions_)
        for (size_t i = versions.size(); i > 0 && versions.size() - i < keepContent_; --i)
            byPatches.insert(versions[i - 1].sha256);
    for (const Version& v : lists_)
        byPatches.insert(v.sha256);
    platform::ForEachFile(folder_ + "/files", [&](const std::string& file) {
        const std::optional<platform::FileStamp> stamp = platform::StampOf(file);
        const uint64_t size = stamp ? static_cast<uint64_t>(stamp->size) : 0;
        cost.bytes += size;
        const std::string sha = FileNameOf(file);
        if (byReleases.count(sha) && !byPatches.count(sha))
            cost.rollbackBytes += size;
    });
    return cost;
}

// Content no version names any more goes (so do leftovers of a history
// that was set aside).
void History::DropUnneeded() const {
    // A copy, because the additions below must not get into the cached set, which DiskCost uses to
    // tell releases' needs from patches'.
    std::set<std::string> needed = NeededByReleases();
    for (const auto& [path, versions] : versions_)
        for (size_t i = versions.size(); i > 0 && versions.size() - i < keepContent_; --i)
            needed.insert(versions[i - 1].sha256);
    for (const Version& v : lists_)
        needed.insert(v.sha256);
    // Gathered first and deleted after the walk, so the folder does not change while it is being
    // listed.
    std::vector<std::string> unneeded;
    platform::ForEachFile(folder_ + "/files", [&](const std::string& file) {
        if (!needed.count(FileNameOf(file)))
            unneeded.push_back(file);
    });
    for (const std::string& file : unneeded)
        platform::DeleteFileIfExists(file);
}

} // namespace qm::publish
