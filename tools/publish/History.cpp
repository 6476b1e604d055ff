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
const char* const kContent = "/files/";

} // namespace

History History::Load(const std::string& folder, std::vector<std::string>& warnings) {
    History history;
    history.folder_ = folder;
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

bool History::Intact(const Version& version, const StopFlag& stop) const {
    const std::string content = ContentOf(version.sha256);
    const std::optional<platform::FileStamp> stamp = platform::StampOf(content);
    if (!stamp || static_cast<uint64_t>(stamp->size) != version.size)
        return false;
    return DigestFile(content, false, true, stop).sha256 == version.sha256;
}

void History::Record(const std::vector<SourceFile>& files, size_t keep, const StopFlag& stop,
                     std::vector<std::string>& warnings) {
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
    std::erase_if(versions_, [&](const auto& entry) { return !published.count(entry.first); });
    std::set<std::string> needed;
    std::string text;
    for (auto& [path, versions] : versions_) {
        if (versions.size() > keep)
            versions.erase(versions.begin(), versions.end() - static_cast<std::ptrdiff_t>(keep));
        for (const Version& v : versions) {
            needed.insert(v.sha256);
            text += path + "|" + v.sha256 + "|" + v.md5 + "|" + std::to_string(v.size) + "\n";
        }
    }
    platform::ReplacementFile index(folder_ + kIndex);
    index.Stream().Write(text.data(), text.size());
    index.Commit(/*durable=*/true);
    // Content no version names any more goes (so do leftovers of a
    // history that was set aside).
    std::vector<std::string> unneeded;
    platform::ForEachFile(folder_ + "/files", [&](const std::string& file) {
        if (!needed.count(FileNameOf(file)))
            unneeded.push_back(file);
    });
    for (const std::string& file : unneeded)
        platform::DeleteFileIfExists(file);
}

} // namespace qm::publish
