/*
 * Rebuilds the file set of an earlier release from its list text and the history. Chunk lines are
 * indexed by SHA-256 first, then each critical, normal and self entry that parses becomes a
 * SourceFile whose source is the history's copy of its content. The host settings reach the
 * caller's options last, so a Refusal over an entry leaves them as they were.
 */
#include "tools/publish/ReleaseScan.h"

#include "common/TextRoutines.h"
#include "engine/list/ListEntry.h"
#include "engine/list/ListModel.h"
#include "platform/Files.h"

#include <algorithm>
#include <map>

namespace qm::publish {

namespace {

// A section's lines; none where it is missing or empty.
std::vector<std::string> LinesOf(const ListModel& list, const std::string& section) {
    const StringList lines = list.Section(section);
    std::vector<std::string> kept;
    // A lone "FAIL" stands for no section; next to other lines it is kept as a line like them.
    for (int i = 0; i < lines.Count(); ++i)
        if (!(lines.Count() == 1 && lines[i] == "FAIL"))
            kept.push_back(lines[i]);
    return kept;
}

} // namespace

Scanned ScanRelease(const std::string& listText, const std::string& cannot, const History& history,
                    Options& o) {
    const ListModel list(listText);
    std::map<std::string, ChunksEntry> chunks;
    for (const std::string& line : LinesOf(list, kChunksSection))
        if (const std::optional<ChunksEntry> entry = ChunksEntry::Parse(line))
            chunks[entry->sha256] = *entry;
    Scanned scanned;
    auto add = [&](const ListEntry& e, bool critical, bool self) {
        SourceFile f;
        f.path = ReplaceAll(e.path, "\\", "/");
        // The SHA-256 is the key into the history, so it is checked before ContentOf gets it.
        if (!IsSha256Hex(e.sha256))
            throw Refusal(cannot + "its list names " + e.path + " by no SHA-256");
        f.source = history.ContentOf(e.sha256);
        // One stamp answers two questions: whether the content is still there, and its size, which
        // the entry is not asked for.
        const std::optional<platform::FileStamp> stamp = platform::StampOf(f.source);
        if (!stamp)
            throw Refusal(cannot + "the history " + o.history + " no longer holds " + e.path +
                          " of that release (--keep-releases keeps more of them)");
        f.size = static_cast<uint64_t>(stamp->size);
        f.critical = critical;
        f.self = self;
        f.digest = e.md5;
        f.sha256 = e.sha256;
        f.known = true;
        // A file without a chunk line keeps its default chunks; that is no reason to refuse.
        if (const auto described = chunks.find(e.sha256); described != chunks.end())
            f.chunks = described->second;
        scanned.files.push_back(std::move(f));
    };
    for (const bool critical : {true, false})
        for (const std::string& line : LinesOf(list, critical ? "files_critical" : "files_normal"))
            if (const std::optional<ListEntry> entry = ListEntry::TryParse(line))
                add(*entry, critical, false);
    if (list.Self())
        add(*list.Self(), false, true);
    // Merges the critical, normal and self entries into one path order, the order ScanSource gives
    // too.
    std::sort(scanned.files.begin(), scanned.files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    o.hosts = LinesOf(list, "hosts");
    o.modHosts = list.ModHosts();
    return scanned;
}

} // namespace qm::publish
