/*
 * Decides which names may be published: CheckPath raises Refusal for a path that would break the
 * list's format or holds a parent-folder component, and IsBareName tells whether a name is one
 * plain component.
 */
#include "tools/publish/PathRules.h"

#include <algorithm>

namespace qm::publish {

void CheckPath(const std::string& path) {
    if (path.find(':') != std::string::npos)
        throw Refusal(path + ": a path must not hold \":\"");
    if (path.find('|') != std::string::npos)
        throw Refusal(path + ": a path must not hold \"|\", the list's field separator");
    if (path.find('\\') != std::string::npos)
        throw Refusal(path + ": a name must not hold \"\\\", the list's folder separator");
    size_t start = 0;
    while (true) {
        const size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        // A part is refused when it holds ".." and nothing but dots and spaces: "..", ".. " and
        // "..." are, "a..b" is not.
        if (part.find("..") != std::string::npos &&
            part.find_first_not_of(". ") == std::string::npos)
            throw Refusal(path + ": a path must not hold a \"..\" component");
        if (end == std::string::npos)
            return;
        start = end + 1;
    }
}

bool IsBareName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // ASCII ranges are spelled out, so the answer does not depend on the locale.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

} // namespace qm::publish
