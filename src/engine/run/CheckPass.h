// The check pass over one file section: every listed file is looked at (on
// every core, a little ahead of the one the window shows), and the lines of
// the stale ones are queued for the download pass.
#pragma once

#include "common/StringList.h"

namespace qm {

class RunContext;

// Appends the stale entries of `lines` (as GetSection gave them) to the
// run's UpdateQueue. Nothing at all for no lines or "FAIL". Raises the
// list's errors: an entry of fewer than three fields, a size that is not an
// integer.
void CheckFiles(RunContext& c, const StringList& lines);

} // namespace qm
