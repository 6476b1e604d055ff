// The self step: when the list's "self" entry names the running launcher
// and its file differs, the new one is fetched, unpacked beside it as
// N + ".New", judged by the entry's digests, and handed to the update script
// (or to whoever takes the replacement over), which swaps the files once
// the launcher has ended.
#pragma once

#include <string>

namespace qm {

class RunContext;

// Failures it meets are its own ("Update Failed" shown at once, the log
// says why, the launcher's file untouched); a file that cannot be fetched
// at all is passed over quietly. An entry of fewer than three fields raises
// the list index error.
void SelfUpdate(RunContext& c, const std::string& entry);

} // namespace qm
