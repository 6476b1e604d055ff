#include "engine/UpdatePaths.h"

#include "common/TextRoutines.h"

namespace qm {

namespace {

// A component made of dots (and the blanks Windows drops behind them) that
// holds "..": the parent folder, as the system reads it.
bool IsParentComponent(const std::string& component) {
    if (component.find("..") == std::string::npos)
        return false;
    return component.find_first_not_of(". ") == std::string::npos;
}

} // namespace

FileEntry SplitEntry(const std::string& line) {
    StringList fields = SplitFields(line, "|");
    return {fields[2], fields[1], fields[0], fields.Count() > 3 ? fields[3] : std::string()};
}

bool PathStaysInside(const std::string& path) {
    if (path.empty() || path[0] == '\\' || path.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (true) {
        size_t end = path.find_first_of("\\/", start);
        if (IsParentComponent(path.substr(start, end == std::string::npos ? end : end - start)))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

std::string FolderOf(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string FileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace qm
