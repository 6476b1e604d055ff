// The run's own fetch and unpacking, the window following each on the file
// gauge: DownloadFile brings the list (the delivery's, with the run's gauge;
// the client files and the launcher's own come through the pipeline),
// UnpackStream unpacks the list in memory, UnpackFile a compressed file
// into the one it replaces.
#pragma once

#include "engine/delivery/Failure.h"
#include "engine/delivery/Transport.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

class RunContext;
class TStream;
class ContentValidator;
struct UnpackLimits;

// Fetches the request into `sink`, the file gauge counting the bytes held
// (`progress` false: only its reset to 0 at the end). Nothing when the
// whole body is in the sink; else why not. Raises EStopped when the run was
// told to stop, and what the sink raises (the gauge then keeps its place).
std::optional<Failure> DownloadFile(RunContext& c, const FetchRequest& request, DownloadSink& sink,
                                    bool progress = true, std::string* servedFrom = nullptr);

// Copies the unpacked content of the compressed `source` into `target`,
// each byte fed to `validator`, the file gauge's maximum the compressed
// size and its position what was consumed of it; the gauge goes back to 0
// on every way out. The bytes written. Raises the unpacking's errors, and
// EStopped.
int64_t UnpackStream(RunContext& c, TStream& source, TStream& target, ContentValidator& validator,
                     const UnpackLimits& limits);

// Unpacks the compressed file into a new file that takes `targetPath`'s
// place, on the disk for good, only when it is whole and `validator` finds
// it to be what is named; else raises why, and the target stays as it was.
// The compressed file goes once it could be opened, unless the run was
// stopped: then it is kept for the next one.
void UnpackFile(RunContext& c, const std::string& compressedPath, const std::string& targetPath,
                ContentValidator& validator);

} // namespace qm
