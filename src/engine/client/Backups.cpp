#include "engine/client/Backups.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/client/LauncherFolder.h"
#include "engine/list/ListEntry.h"
#include "platform/Files.h"

#include <set>

namespace qm {

namespace {

std::string ReadNotes(const std::string& file) {
    try {
        return platform::ReadWholeFile(file);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::set<std::string> NotedBackups(const std::string& notes, int32_t revision) {
    std::set<std::string> paths;
    for (const std::string& line : SplitLines(notes)) {
        const size_t tab = line.find('\t');
        int32_t noted = 0;
        if (tab != std::string::npos && TryStrToInt(line.substr(0, tab), noted) &&
            noted == revision)
            paths.insert(line.substr(tab + 1));
    }
    return paths;
}

std::string BackupNotes(const std::set<std::string>& paths, int32_t revision) {
    std::string notes;
    for (const std::string& path : paths)
        notes += std::to_string(revision) + "\t" + path + "\n";
    return notes;
}

// A line of its own whatever the note's last one holds: a write the disk
// did not finish leaves a line cut short, or zeros, that the copy's line
// must not run into.
std::string BackupNoteLine(const std::string& path, int32_t revision) {
    return "\n" + BackupNotes({path}, revision);
}

Backups::Backups(std::string baseDir, int32_t revision)
    : baseDir_(std::move(baseDir)), revision_(revision) {
    platform::ForceFolders(baseDir_ + "backup");
}

std::string Backups::NotesFile(const std::string& baseDir) {
    return LauncherFolder(baseDir) + "backups";
}

std::string Backups::CopyOf(const std::string& path) const {
    return baseDir_ + "backup\\" + path;
}

// Noted first: a copy that exists is never taken for one an earlier update
// made, even when the run dies right after making it.
bool Backups::Keep(const std::string& path) {
    const std::string local = baseDir_ + path;
    if (!platform::FileExists(local))
        return true;
    try {
        platform::ForceFolders(LauncherFolder(baseDir_));
        platform::File notes = platform::File::OpenForAppend(NotesFile(baseDir_));
        const std::string line = BackupNoteLine(path, revision_);
        notes.Write(line.data(), line.size());
        notes.Close();
        platform::ForceFolders(FolderOf(CopyOf(path)));
    } catch (const std::exception&) {
        return false;
    }
    made_.insert(path);
    return platform::CopyFile(local, CopyOf(path), false);
}

std::vector<std::string> Backups::Completed() {
    const std::string notesFile = NotesFile(baseDir_);
    std::set<std::string> kept = NotedBackups(ReadNotes(notesFile), revision_);
    kept.insert(made_.begin(), made_.end());
    const std::string folder = baseDir_ + "backup";
    const std::string native = platform::NativePath(folder);
    std::vector<std::string> files;
    platform::ForEachFile(folder, [&](const std::string& file) { files.push_back(file); });
    std::vector<std::string> removed;
    for (const std::string& file : files) {
        // The list path: what follows the folder, with "\" between folders.
        std::string path = file.substr(std::min(file.size(), native.size() + 1));
        for (char& c : path)
            if (c == '/')
                c = '\\';
        if (kept.count(path))
            continue;
        platform::DeleteFileIfExists(file);
        removed.push_back(path);
    }
    platform::RemoveEmptyFolders(folder);
    const std::string notes = BackupNotes(kept, revision_);
    try {
        platform::ReplacementFile file(notesFile);
        file.Stream().Write(notes.data(), notes.size());
        file.Commit(/*durable=*/true);
    } catch (const std::exception&) {
        // the copies kept are noted still; what went is only noted twice
    }
    return removed;
}

} // namespace qm
