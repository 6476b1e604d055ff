// What the publisher accepts as a path and how its patterns match.
#pragma once

#include "common/TextRoutines.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace qm::publish {

// Something the launcher would refuse or mishandle; names the file.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises Refusal for a path (with "/") that launchers would refuse or
// mishandle: ":" or "|" or "\" in it, or a ".." component (also ".. ", as
// Windows reads it).
void CheckPath(const std::string& path);

// Letters, digits, ".", "-" and "_", and neither "." nor "..".
bool IsBareName(const std::string& name);

} // namespace qm::publish
