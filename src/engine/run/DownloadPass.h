// The download pass over the queue of stale entries: the pipeline fetches
// and unpacks them ahead; the pass follows them in the list's order, as the
// window shows them ("Downloading X", then "Extracting X"), and puts each in
// place once it is verified. A file that cannot be fetched ends the pass;
// one that arrives unlike its entry may mean the list was republished
// meanwhile, which is looked at once per run.
#pragma once

namespace qm {

class RunContext;

enum class PassEnd {
    Done,
    // The list was published anew during the pass: the context holds the
    // new one, and the run checks and downloads by it.
    ListRepublished,
};

// Leaves the final status in StatusText. Raises when the run must stop: a
// folder that cannot be made, a size that is not an integer, a cancel.
PassEnd DownloadQueuedFiles(RunContext& c);

} // namespace qm
