// Arbitrary bytes as the launcher's backups note, as a damaged disk or a
// write cut short may leave it: the paths it names for a revision are those
// its lines name after that revision and a tab, no more; a note written of
// them reads back as the same paths, and as none for another revision; a
// copy noted after it, however its last line ends, is noted.
#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/client/Backups.h"
#include "fuzz/Require.h"

#include <cstdint>
#include <set>
#include <string>

namespace {

using qm::fuzz::Require;

void Check(const std::string& notes, int32_t revision) {
    const std::set<std::string> noted = qm::NotedBackups(notes, revision);
    for (const std::string& path : noted) {
        Require(path.find('\n') == std::string::npos);
        // Its line is there: a revision, a tab and the path, at a line's start.
        const std::string tail = "\t" + path;
        bool found = false;
        for (const std::string& line : qm::SplitLines(notes)) {
            int32_t named = 0;
            const size_t tab = line.find('\t');
            found =
                found || (tab != std::string::npos && line.compare(tab, tail.size(), tail) == 0 &&
                          tab + tail.size() == line.size() &&
                          qm::TryStrToInt(line.substr(0, tab), named) && named == revision);
        }
        Require(found);
    }
    const std::string written = qm::BackupNotes(noted, revision);
    Require(qm::NotedBackups(written, revision) == noted);
    Require(qm::NotedBackups(written, revision ^ 1).empty());
    // A copy noted after whatever the note holds joins them.
    std::set<std::string> more = noted;
    more.insert("system\\new.u");
    Require(qm::NotedBackups(notes + qm::BackupNoteLine("system\\new.u", revision), revision) ==
            more);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string notes(reinterpret_cast<const char*>(data), size);
    // The revision its first line names, and the one a run most often has.
    int32_t first = 0;
    const size_t tab = notes.find('\t');
    if (tab != std::string::npos && qm::TryStrToInt(notes.substr(0, tab), first))
        Check(notes, first);
    Check(notes, 7);
    return 0;
}
