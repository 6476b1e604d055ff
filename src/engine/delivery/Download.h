// The one fetch of a whole body, as the run names it (DownloadFile): through
// the transport into a sink, a gauge following the bytes held, and back at
// 0 once it returns or is stopped (a sink that cannot be written leaves the
// gauge where it was). The list's pointer, the list in any of its forms and a
// staged release's list come so; their roads (which form, verified how)
// are the run's, their bytes the delivery's. Client files come through the
// pipeline, many at once.
#pragma once

#include "common/FunctionRef.h"
#include "engine/delivery/Failure.h"
#include "engine/delivery/Transport.h"

#include <optional>
#include <string>

namespace qm {

// Nothing when the whole body is in the sink; else why not. `servedFrom`,
// when given, is set to the URL that gave it. Raises EStopped when the
// transport is stopped, and what the sink raises.
std::optional<Failure> DownloadFile(Transport& transport, const FetchRequest& request,
                                    DownloadSink& sink, FunctionRef<void(int64_t held)> gauge,
                                    std::string* servedFrom = nullptr);

} // namespace qm
