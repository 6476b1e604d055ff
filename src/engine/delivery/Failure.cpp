#include "engine/delivery/Failure.h"

namespace qm {

std::string Failure::Line() const {
    std::string line = file;
    if (!url.empty())
        line += (line.empty() ? "" : " ") + std::string("(") + url + ")";
    return (line.empty() ? "" : line + ": ") + reason;
}

} // namespace qm
