// A release published before, as the files a publish takes: each entry of
// its list with the digests the list gives and its content from the
// history, for a rollback that needs no client folder.
#pragma once

#include "tools/publish/History.h"
#include "tools/publish/SourceScan.h"

#include <string>

namespace qm::publish {

// The files of the list `listText`, and its host lines and host switch
// into `options`. Raises Refusal, starting with `asked` (what was asked
// for), where the history lacks a file's content or the list names a file
// by no SHA-256.
Scanned ScanRelease(const std::string& listText, const std::string& asked, const History& history,
                    Options& options);

} // namespace qm::publish
