#include "tools/publish/History.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/content/Validator.h"
#include "engine/list/ListEntry.h"
#include "platform/Files.h"
#include "tools/publish/SourceScan.h"
#include "tools/publish/WorkerPool.h"

#include <algorithm>
#include <set>

namespace qm::publish {

namespace {

const char* const kIndex = "/versions";
const char* const kListIndex = "/lists";
const char* const kContent = "/files/";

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
        if (fields.Count() != 2 || !IsSha256Hex(fields[1]) || !TryStrToInt64(fields[0], size) ||
            size < 0)
            return {};
        lists.push_back({fields[1], "", static_cast<uint64_t>(size)});
    }
    return lists;
}

void WriteIndex(const std::string& file, const std::string& text) {
    platform::ReplacementFile index(file);
    index.Stream().Write(text.data(), text.size());
    index.Commit(/*durable=*/true);
}

} // namespace

History History::Load(const std::string& folder, std::vector<std::string>& warnings) {
    History history;
    history.folder_ = folder;
    history.lists_ = ReadLists(folder + kListIndex);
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
    for (size_t i = v.size(); i >= 2 && steps.size() < count; --i)
        steps.emplace_back(v[i - 2], v[i - 1]);
    return steps;
}

bool History::Intact(const Version& version, const StopFlag& stop) const {
    const std::string content = ContentOf(version.sha256);
    const std::optional<platform::FileStamp> stamp = platform::StampOf(content);
    if (!stamp || static_cast<uint64_t>(stamp->size) != version.size)
        return false;
    return DigestFile(content, false, true, stop).sha256 == version.sha256;
}

void History::Record(const std::vector<SourceFile>& files, size_t keep, size_t keepContent,
                     bool dropOthers, const StopFlag& stop, std::vector<std::string>& warnings) {
    keepContent_ = keepContent;
    platform::ForceFolders(folder_ + kContent);
    for (const SourceFile& f : files) {
        std::vector<Version>& path = versions_[f.path];
        if (!path.empty() && path.back().sha256 == f.sha256)
            continue;
        const std::string content = ContentOf(f.sha256);
        if (!platform::FileExists(content)) {
            platform::File in =
                platform::File::Open(f.source, platform::Access::Read, platform::Share::Read,
                                     platform::Disposition::OpenExisting);
            platform::ReplacementFile copy(content);
            ContentValidator validator({f.digest, f.sha256}, Judging::Every);
            std::vector<char> buffer(1 << 20);
            while (const size_t got = in.Read(buffer.data(), buffer.size())) {
                stop.ThrowIfStopped();
                validator.Feed(buffer.data(), got);
                copy.Stream().Write(buffer.data(), got);
            }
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

// Content no version names any more goes (so do leftovers of a history
// that was set aside).
void History::DropUnneeded() const {
    std::set<std::string> needed;
    for (const auto& [path, versions] : versions_)
        for (size_t i = versions.size(); i > 0 && versions.size() - i < keepContent_; --i)
            needed.insert(versions[i - 1].sha256);
    for (const Version& v : lists_)
        needed.insert(v.sha256);
    std::vector<std::string> unneeded;
    platform::ForEachFile(folder_ + "/files", [&](const std::string& file) {
        if (!needed.count(FileNameOf(file)))
            unneeded.push_back(file);
    });
    for (const std::string& file : unneeded)
        platform::DeleteFileIfExists(file);
}

} // namespace qm::publish
