/*
 * Joins whichever of file, URL and reason are set; without a file the line starts at the bracketed
 * URL.
 */
#include "engine/delivery/Failure.h"

namespace qm {

std::string Failure::Line() const {
    std::string line = file;
    if (!url.empty())
        line += (line.empty() ? "" : " ") + std::string("(") + url + ")";
    return (line.empty() ? "" : line + ": ") + reason;
}

Failure& Failure::At(const std::string& where, const std::string& from) {
    file = where;
    if (url.empty())
        url = from;
    return *this;
}

} // namespace qm
