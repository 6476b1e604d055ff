// The run's first step: the list fetched from UpdatesUrl + "files.lst.bz2"
// through the transport into memory, unpacked there, and, where the
// settings name keys, verified: its signature, its SHA-256 fields, and a
// revision not older than the last signed one completed. The list never
// touches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

class RunContext;

// The list is unpacked no larger than this: the stale entries of a pass are
// held in memory.
inline constexpr int64_t kLargestList = 8ll * 1024 * 1024;

// The list's text, with the file gauge following its bytes and its
// unpacking; nothing when the run ends here: StatusText then reads
// "Update Failed" and the log says why.
std::optional<std::string> FetchList(RunContext& c);

// The list fetched again during the pass, without a word on the status
// line; nothing when it could not be had or was refused (the log says why).
std::optional<std::string> FetchListAgain(RunContext& c);

} // namespace qm
