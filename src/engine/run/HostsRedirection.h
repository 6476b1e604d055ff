// The hosts step: the list's host lines written into the system's hosts
// file (hosts.msn where there is one), each in a block of the launcher's
// own; a name that the file already gives another address has that line
// commented out. Only plain names and addresses, never this machine's own,
// and only those HostsAllowed names where it names any.
#pragma once

#include "common/StringList.h"

namespace qm {

class RunContext;

// Does nothing for "FAIL". A hosts file that cannot be written is said so
// (its own status text and the log) and the run goes on.
void PatchHosts(RunContext& c, const StringList& section);

} // namespace qm
