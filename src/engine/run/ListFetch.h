// The run's first step: the list. Where the server publishes the list's
// pointer, that small file is all a start asks the origin for: the list it
// names is the one kept from the last run, or comes as a patch from that
// one, or as its object, all named by their content; else, and where the
// server has no pointer, the list comes from UpdatesUrl + "files.lst.bz2".
// Everything arrives through the transport into memory and is unpacked
// there; where the settings name keys, the pointer and the list are
// verified: their signatures, the list's SHA-256 fields, and revisions not
// older than the last signed one completed. The list verified is kept in
// the launcher's folder for the next start; no copy of it ever stands among
// the client's files.
#pragma once

#include "engine/list/ListModel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

class RunContext;

// The list, read, with the file gauge following its bytes and its
// unpacking; nothing when the run ends here: StatusText then reads
// "Update Failed" and the log says why.
std::optional<ListModel> FetchList(RunContext& c);

// The list fetched again during the pass, without a word on the status
// line; nothing when it could not be had or was refused (the log says why).
std::optional<ListModel> FetchListAgain(RunContext& c);

} // namespace qm
