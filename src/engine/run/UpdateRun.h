// The update run from its first step to its last, as the worker's Execute
// runs it: the lock of the client folder, the list (ListFetch), the hosts
// (HostsRedirection), the launcher itself (SelfUpdate), the check passes
// (CheckPass), the download pass (DownloadPass), and the revisions stored.
// Every failure of a step ends as "Update Failed"; the buttons come back
// and the lock, the digest cache and the log are put away whatever happened.
#pragma once

namespace qm {

class GFilesThread;

void RunUpdate(GFilesThread& worker);

} // namespace qm
