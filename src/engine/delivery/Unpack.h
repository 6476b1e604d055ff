// Unpacking a bzip2 file into a client file: the decompressing copy loop,
// which hands every byte it writes to a validator (nothing is read back),
// the limits that keep a hostile file from filling the disk, and the one
// way a compressed file becomes a new file beside its target, put in place
// only when its caller says so.
#pragma once

#include "common/FunctionRef.h"
#include "engine/content/Validator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

class TStream;
class TCustomBZip2Stream;
namespace platform {
class File;
class ReplacementFile;
} // namespace platform

// A file may unpack to this many times its compressed size; below the
// floor, any size is fine (small files of zeros compress extremely well).
inline constexpr int64_t kExpansionLimit = 1000;
inline constexpr int64_t kExpansionFloor = 16ll * 1024 * 1024;

struct UnpackLimits {
    int64_t maxOutput = -1; // bytes; -1: no limit
    std::string diskFolder; // the disk that must keep its margin free; empty: not looked at
};

// The limits for a compressed file of `compressedSize` bytes unpacked into
// `folder`.
UnpackLimits LimitsFor(int64_t compressedSize, const std::string& folder);

// Copies the decompressed content of `source` into `target` in 64 KiB
// pieces, feeding `validator` with each; `onStep` runs after every
// decompression step. The bytes written. Raises the stream's errors, the
// target's write errors, and EFailure when a limit stops it.
int64_t DecompressInto(TStream& source, TStream& target, ContentValidator& validator,
                       const UnpackLimits& limits, FunctionRef<void(TCustomBZip2Stream&)> onStep);

// What bytes look like to a person, from the first few: "it is an HTML
// page", "it is gzip data", "its first bytes are ...".
std::string LooksLike(std::string_view head);

// Why data did not unpack, in words for the log and the terminal: the
// library's code said as what happened, and data that is no bzip2 at all
// told by what it looks like (`head`: its first bytes). Other errors as
// their message says.
std::string UnpackFailureText(const std::exception& error, std::string_view head);

// A compressed file opened for unpacking: others may read it, nobody may
// write it meanwhile. Raises the file-open error.
platform::File OpenCompressed(const std::string& path);

// Makes the new file that will take `targetPath`'s place and lets `copy`
// unpack `compressed` into it. The new file comes back sealed, not yet in
// place. Raises the new file's create error, and whatever `copy` raises
// (the new file then goes).
std::unique_ptr<platform::ReplacementFile>
UnpackIntoReplacement(platform::File& compressed, const std::string& targetPath,
                      FunctionRef<void(TStream& source, TStream& target)> copy);

} // namespace qm
