// After an update that completed: the files of the release the server has
// staged (published, not yet released), fetched ahead into the launcher's
// partial folder under the names the release's own run will look for, each
// one whole and judged against the staged list, none installed. When the
// release comes, its run finds them whole and asks the server only for what
// it did not have. The player's files do not change before then.
#pragma once

namespace qm {

class RunContext;

// Never raises but for EStopped: what fails here (a list that does not
// verify, a form that is not there, a full disk) is told, and the update
// stands as it is. Copies in the partial folder that neither this nor any
// release needs go.
void FetchAhead(RunContext& c);

} // namespace qm
