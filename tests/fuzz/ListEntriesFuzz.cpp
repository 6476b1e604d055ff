// Arbitrary bytes as a files.lst, read the way a run reads its entries: the
// file entries of its file sections, the zstd objects and patches of its own
// sections, and the forms each stale file is then fetched as. Every line is
// also tried as each kind of entry. An entry read writes back as a line that
// reads the same; the forms are the smallest first, each chain of patches
// leads from the player's file to the listed one, and none is fetched for a
// path that leaves the client's folder.
#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/delivery/Forms.h"
#include "engine/list/ListEntry.h"
#include "engine/list/UpdateList.h"
#include "fuzz/Require.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using qm::fuzz::Require;

bool Same(const qm::ListEntry& a, const qm::ListEntry& b) {
    return a.path == b.path && a.md5 == b.md5 && a.size == b.size && a.sha256 == b.sha256;
}

bool Same(const qm::PatchEntry& a, const qm::PatchEntry& b) {
    return a.sha256 == b.sha256 && a.baseSha256 == b.baseSha256 && a.baseMd5 == b.baseMd5 &&
           a.size == b.size;
}

bool Field(const std::string& text) {
    return !text.empty() && text.find('|') == std::string::npos;
}

// Each kind of entry, from one line: what is read is fields as the parser
// promises them, and its line reads back the same.
void CheckLine(const std::string& line) {
    if (const std::optional<qm::ListEntry> entry = qm::ListEntry::TryParse(line)) {
        Require(Field(entry->path) && Field(entry->md5) && Field(entry->size));
        Require(entry->sha256.empty() || Field(entry->sha256));
        const std::optional<qm::ListEntry> again = qm::ListEntry::TryParse(entry->Format());
        Require(again && Same(*again, *entry));
    } else {
        Require(qm::SplitFields(line, "|").Count() < 3);
    }
    if (const std::optional<qm::ZstdEntry> zstd = qm::ZstdEntry::Parse(line)) {
        Require(qm::IsSha256Hex(zstd->sha256) && zstd->size >= 0);
        const std::optional<qm::ZstdEntry> again = qm::ZstdEntry::Parse(zstd->Format());
        Require(again && again->sha256 == zstd->sha256 && again->size == zstd->size);
    }
    if (const std::optional<qm::PatchEntry> patch = qm::PatchEntry::Parse(line)) {
        Require(qm::IsSha256Hex(patch->sha256) && qm::IsSha256Hex(patch->baseSha256) &&
                qm::IsMd5Hex(patch->baseMd5) && patch->size >= 0);
        const std::optional<qm::PatchEntry> again = qm::PatchEntry::Parse(patch->Format());
        Require(again && Same(*again, *patch));
    }
}

// The ways by patches: each from the player's file to the listed version,
// link to link, the cheapest first, under the ceiling, no patch twice.
void CheckWays(const std::string& found, const std::string& sha256, const qm::ListForms& forms,
               int64_t ceiling) {
    const auto ways = qm::PatchWays(found, sha256, forms, ceiling);
    Require(ways.size() <= qm::kPatchWays);
    std::set<std::string> used;
    int64_t previous = 0;
    for (const std::vector<qm::PatchEntry>& way : ways) {
        Require(!way.empty() && way.size() <= qm::kLongestChain);
        Require(way.front().StartsFrom(found) && way.back().sha256 == sha256);
        int64_t cost = 0;
        for (size_t i = 0; i < way.size(); ++i) {
            if (i > 0)
                Require(way[i].baseSha256 == way[i - 1].sha256);
            bool announced = false;
            for (auto [it, end] = forms.patches.equal_range(way[i].sha256); it != end; ++it)
                announced = announced || Same(it->second, way[i]);
            Require(announced);
            Require(used.insert(qm::PatchName(way[i].baseSha256, way[i].sha256)).second);
            Require(way[i].size <= ceiling - cost);
            cost += way[i].size;
        }
        Require(cost < ceiling && cost >= previous);
        previous = cost;
    }
}

void CheckForms(const qm::ListEntry& entry, int64_t size, const std::string& found,
                const qm::ListForms& forms) {
    const std::vector<qm::FormPlan> plans = qm::FormsFor(entry, size, found, forms);
    if (!qm::PathStaysInside(entry.path)) {
        Require(plans.empty());
        return;
    }
    Require(!plans.empty());
    const qm::FormPlan& plain = plans.back();
    Require(plain.kind == qm::SourceKind::Bzip2 &&
            plain.name == qm::ReplaceAll(entry.path, "\\", "/") + ".bz2" && plain.size == size);
    const bool objects = !forms.objects.empty() && qm::IsSha256Hex(entry.sha256);
    if (!objects) {
        Require(plans.size() == 1);
        return;
    }
    const auto zstd = forms.zstdObjects.find(entry.sha256);
    const int64_t ceiling = zstd != forms.zstdObjects.end() ? zstd->second
                            : size > 0                      ? size
                                                            : INT64_MAX;
    CheckWays(found, entry.sha256, forms, ceiling);
    // Each form but the plain name in the objects' folder.
    for (size_t i = 0; i + 1 < plans.size(); ++i) {
        Require(plans[i].name.compare(0, forms.objects.size(), forms.objects) == 0);
        for (const qm::FormLink& link : plans[i].before)
            Require(link.name.compare(0, forms.objects.size(), forms.objects) == 0);
        if (plans[i].kind == qm::SourceKind::Patch)
            Require(plans[i].Total() < ceiling);
    }
}

// What a run does with each file section's entries, with the player's file
// at a few versions the list names.
void CheckList(const std::string& text) {
    qm::TListFile reader = qm::TListFile::FromText(text);
    qm::ListForms forms;
    try {
        forms = qm::ReadListForms(reader);
    } catch (const qm::EListLineTooLong&) {
        return;
    }
    Require(forms.objects.empty() || forms.objects.back() == '/');
    for (const auto& [sha256, size] : forms.zstdObjects)
        Require(qm::IsSha256Hex(sha256) && size >= 0);
    for (const char* section : {"files_critical", "files_normal"}) {
        qm::StringList lines;
        try {
            lines = reader.GetSection(section);
        } catch (const qm::EListLineTooLong&) {
            continue;
        }
        int checked = 0;
        for (const std::string& line : lines) {
            const std::optional<qm::ListEntry> entry = qm::ListEntry::TryParse(line);
            int64_t size = 0;
            if (!entry || !qm::TryStrToInt64(entry->size, size) || ++checked > 16)
                continue;
            std::vector<std::string> found = {entry->md5, entry->sha256};
            for (auto it = forms.patches.begin(); it != forms.patches.end() && found.size() < 6;
                 ++it)
                found.insert(found.end(), {it->second.baseSha256, it->second.baseMd5});
            for (const std::string& version : found)
                CheckForms(*entry, size, version, forms);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : qm::SplitLines(text))
        CheckLine(qm::TrimControl(line));
    CheckList(text);
    return 0;
}
