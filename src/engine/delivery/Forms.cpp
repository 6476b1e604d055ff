#include "engine/delivery/Forms.h"

#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "engine/list/UpdateList.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <queue>
#include <set>
#include <tuple>

namespace qm {

void ListForms::AddPatch(const PatchEntry& patch) {
    patches.emplace(patch.sha256, patch);
    patchesFrom.emplace(patch.baseSha256, patch);
    patchesFromMd5.emplace(patch.baseMd5, patch);
}

namespace {

// The objects' folder the list names, where it stays below the server's
// base ("objects/"); nothing otherwise.
std::string ObjectsFolder(const std::string& setting) {
    if (setting.empty())
        return {};
    const std::string value = EndingWith(setting, '/');
    const bool plain =
        value[0] != '/' && value.find("..") == std::string::npos &&
        value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "0123456789._-/") == std::string::npos;
    return plain ? value : std::string();
}

std::string Key(const PatchEntry& p) {
    return PatchName(p.baseSha256, p.sha256);
}

// The cheapest chain from `found` to `sha256` that uses none of `used`:
// fewest bytes, then fewest patches; each version reached once, so that
// what the list announces in a circle is walked round once at most.
std::optional<std::pair<int64_t, std::vector<PatchEntry>>>
Cheapest(const std::string& found, const std::string& sha256, const ListForms& forms,
         const std::set<std::string>& used) {
    struct Reached {
        int64_t cost;
        size_t links;
        std::string version; // its SHA-256
        bool operator>(const Reached& o) const {
            return std::tie(cost, links, version) > std::tie(o.cost, o.links, o.version);
        }
    };
    std::priority_queue<Reached, std::vector<Reached>, std::greater<>> queue;
    std::map<std::string, std::pair<int64_t, size_t>> best; // by version
    std::map<std::string, PatchEntry> via;                  // the patch that reached it
    auto reach = [&](const PatchEntry& p, int64_t cost, size_t links) {
        if (used.count(Key(p)) || links > kLongestChain)
            return;
        const auto [it, first] = best.try_emplace(p.sha256, cost, links);
        if (!first && std::make_pair(cost, links) >= it->second)
            return;
        it->second = {cost, links};
        via.insert_or_assign(p.sha256, p);
        queue.push({cost, links, p.sha256});
    };
    // The digest the check found, of the kind it judged by: SHA-256 or MD5.
    const auto& starts = found.size() == 64 ? forms.patchesFrom : forms.patchesFromMd5;
    for (auto [it, end] = starts.equal_range(found); it != end; ++it)
        reach(it->second, it->second.size, 1);
    std::set<std::string> done;
    while (!queue.empty()) {
        const Reached at = queue.top();
        queue.pop();
        if (!done.insert(at.version).second)
            continue;
        if (at.version == sha256) {
            std::vector<PatchEntry> chain;
            for (std::string v = sha256; chain.size() < at.links; v = chain.back().baseSha256)
                chain.push_back(via.at(v));
            std::reverse(chain.begin(), chain.end());
            return std::make_pair(at.cost, std::move(chain));
        }
        // A list may announce sizes whose sum no number holds: such a
        // chain costs the most there is, more than any ceiling lets through.
        for (auto [it, end] = forms.patchesFrom.equal_range(at.version); it != end; ++it)
            reach(it->second,
                  it->second.size > INT64_MAX - at.cost ? INT64_MAX : at.cost + it->second.size,
                  at.links + 1);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::vector<PatchEntry>> PatchWays(const std::string& found, const std::string& sha256,
                                               const ListForms& forms, int64_t ceiling,
                                               size_t most) {
    std::vector<std::vector<PatchEntry>> ways;
    if (found.empty())
        return ways;
    std::set<std::string> used;
    while (ways.size() < most) {
        auto way = Cheapest(found, sha256, forms, used);
        if (!way || way->first >= ceiling)
            break;
        for (const PatchEntry& p : way->second)
            used.insert(Key(p));
        ways.push_back(std::move(way->second));
    }
    return ways;
}

int64_t FormPlan::Total() const {
    int64_t total = size;
    for (const FormLink& link : before)
        total += link.size;
    return total;
}

std::vector<FormPlan> FormsFor(const ListEntry& entry, int64_t size, const std::string& found,
                               const ListForms& forms) {
    std::vector<FormPlan> plans;
    if (!PathStaysInside(entry.path))
        return plans;
    auto add = [&](SourceKind kind, const std::string& name, int64_t announced,
                   const std::string& copyKey) {
        plans.push_back({kind, name, copyKey, announced, {}, {}, {}});
    };
    // Under the names of their content where the list says they are
    // published so: no cache on the way has an older one there.
    const bool objects = !forms.objects.empty() && IsSha256Hex(entry.sha256);
    if (objects) {
        const auto zstd = forms.zstdObjects.find(entry.sha256);
        const int64_t ceiling = zstd != forms.zstdObjects.end() ? zstd->second
                                : size > 0                      ? size
                                                                : INT64_MAX;
        for (const std::vector<PatchEntry>& way : PatchWays(found, entry.sha256, forms, ceiling)) {
            FormPlan plan;
            plan.kind = SourceKind::Patch;
            for (size_t i = 0; i < way.size(); ++i) {
                const std::string name =
                    forms.objects + PatchName(way[i].baseSha256, way[i].sha256);
                if (i + 1 < way.size()) {
                    plan.before.push_back({name, way[i].size, {way[i + 1].baseMd5, way[i].sha256}});
                } else {
                    plan.name = plan.copyKey = name;
                    plan.size = way[i].size;
                }
            }
            plans.push_back(std::move(plan));
        }
        // A version no patch starts from: what of it still matches costs
        // nothing; a file the player does not have comes whole, in one frame.
        if (const auto chunks = forms.chunks.find(entry.sha256);
            chunks != forms.chunks.end() && !found.empty()) {
            const std::string index = forms.objects + ChunkIndexName(chunks->second.indexSha256);
            add(SourceKind::Parts, index, chunks->second.indexSize, index);
            plans.back().parts = forms.objects + ChunkPartsName(chunks->second.partsSha256);
            plans.back().indexSha256 = chunks->second.indexSha256;
        }
        if (zstd != forms.zstdObjects.end()) {
            const std::string name = forms.objects + ZstdObjectName(entry.sha256);
            add(SourceKind::ZstdObject, name, zstd->second, name);
        }
        add(SourceKind::Bzip2, forms.objects + entry.sha256 + ".bz2", size,
            forms.objects + entry.sha256);
    }
    const std::string name = ReplaceAll(entry.path, "\\", "/") + ".bz2";
    add(SourceKind::Bzip2, name, size, name);
    return plans;
}

AfterFailure DecideAfterFailure(const FormFailure& f) {
    if (!f.unpacking) {
        // The transport has dropped what a refusal made useless, and keeps
        // what arrived of a transfer that broke off.
        if (f.kind == FailureKind::Refused && f.nextLeft)
            return {NextStep::NextForm, false};
        return {NextStep::Fail, false};
    }
    if (f.kind == FailureKind::DiskFull)
        return {NextStep::Fail, false};
    const bool wrongCopy = f.kind == FailureKind::NotUnpacked || f.kind == FailureKind::Mismatch;
    if (wrongCopy && f.copyFromEarlier)
        return {NextStep::FetchAgain, true};
    if ((wrongCopy || f.form == SourceKind::Patch) && f.nextLeft)
        return {NextStep::NextForm, true};
    return {NextStep::Fail, true};
}

// The zstd objects and patches the list announces, where it names the
// objects' folder they live in. A line of another form is passed over: the
// file still comes as bzip2.
ListForms ReadListForms(TListFile& reader) {
    ListForms forms;
    try {
        forms.objects = ObjectsFolder(reader.GetValue("settings", kObjectsKey));
    } catch (const EListError&) {
        // A settings line of "|" alone stops the search for the key. A list
        // whose other keys stand before it is good all the same: it only
        // has no folder of objects.
    }
    if (forms.objects.empty())
        return forms;
    for (const std::string& line : reader.GetSection(kZstdSection))
        if (std::optional<ZstdEntry> entry = ZstdEntry::Parse(line))
            forms.zstdObjects[entry->sha256] = entry->size;
    for (const std::string& line : reader.GetSection(kPatchesSection))
        if (std::optional<PatchEntry> entry = PatchEntry::Parse(line))
            forms.AddPatch(*entry);
    for (const std::string& line : reader.GetSection(kChunksSection))
        if (std::optional<ChunksEntry> entry = ChunksEntry::Parse(line))
            forms.chunks[entry->sha256] = *entry;
    return forms;
}

} // namespace qm
