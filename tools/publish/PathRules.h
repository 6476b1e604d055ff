// What the publisher accepts as a path and how its patterns match.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qm::publish {

// Something the launcher would refuse or mishandle; names the file.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A glob over a path with "/" separators: "*" any run of characters ("/"
// included), "?" one character, anything else itself. Time grows with the
// product of the two lengths at worst, never exponentially.
bool GlobMatches(std::string_view pattern, std::string_view text);

// Raises Refusal for a path (with "/") that launchers would refuse or
// mishandle: ":" or "|" or "\" in it, or a ".." component (also ".. ", as
// Windows reads it).
void CheckPath(const std::string& path);

// Letters, digits, ".", "-" and "_", and neither "." nor "..".
bool IsBareName(const std::string& name);

} // namespace qm::publish
