// The backup folder: the previous content of each file an update replaces,
// under backup\<path>. Every copy is noted (with the revision it was made
// for) in the launcher's folder before it is made. Copies go only once an
// update that came after them has completed: an update that was killed, ran
// out of disk or failed keeps every copy it made, however many runs it
// takes to complete, and a later one that completes removes them, saying so
// in the log.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qm {

// The backups note: a "revision<TAB>path" line for each copy, appended as
// copies are made, each behind a line end of its own. The paths noted for `revision`, and the note
// that holds `paths` alone.
std::set<std::string> NotedBackups(const std::string& notes, int32_t revision);
std::string BackupNotes(const std::set<std::string>& paths, int32_t revision);
// What a copy appends to the note.
std::string BackupNoteLine(const std::string& path, int32_t revision);

class Backups {
public:
    // The backup folder of the client in `baseDir`, for the update to
    // `revision`; made if missing (raises EInOutError when it cannot be).
    Backups(std::string baseDir, int32_t revision);

    // Copies the client file at list path `path` into the backup folder
    // before it is replaced. True when it is copied, or there was nothing
    // to copy; false when the copy could not be made.
    bool Keep(const std::string& path);
    // Where the copy of `path` goes.
    std::string CopyOf(const std::string& path) const;

    // The update to the revision completed: every copy made for another
    // one, or by no launcher of ours, goes (those made by this object stay
    // whatever revision they were noted for: a list republished during the
    // run changes the revision). The list paths of those removed.
    std::vector<std::string> Completed();
    void SetRevision(int32_t revision) { revision_ = revision; }

    static std::string NotesFile(const std::string& baseDir);

private:
    std::string baseDir_;
    int32_t revision_;
    std::set<std::string> made_;
};

} // namespace qm
