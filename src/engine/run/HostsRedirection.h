// The hosts step: the list's host lines written into the system's hosts
// file (hosts.msn where there is one), each in a block of the launcher's
// own; a name that the file already gives another address has that line
// commented out. Only plain names and addresses, never this machine's own,
// and only those HostsAllowed names where it names any.
#pragma once

#include "common/StringList.h"

#include <functional>
#include <optional>
#include <string>

namespace qm {

class RunContext;

// The hosts file's text (`hostsText`) with the section's entries applied,
// as PatchHosts writes it; nothing when no entry is to be appended (the file
// then stays exactly as it was). `allowed` is HostsAllowed; each entry that
// may not be applied is passed to `skipped`, in words for the log. Raises
// EListError for an entry without an address.
std::optional<std::string> RedirectedHosts(const std::string& hostsText, const StringList& section,
                                           const std::string& allowed,
                                           const std::function<void(const std::string&)>& skipped);

// Does nothing for "FAIL". A hosts file that cannot be written is said so
// (its own status text and the log) and the run goes on.
void PatchHosts(RunContext& c, const StringList& section);

} // namespace qm
