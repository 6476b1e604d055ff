// Unpacking the zstd kinds of a file: an object (the whole file in one zstd
// frame) and a patch (a frame that makes the new file out of the one the
// player has, which it names as its base). Either is decoded straight into
// the new file beside the client's, mapped, the digests taken as it fills:
// no buffer of the file is ever held, whatever its size, and the base is
// read through a read-only mapping.
#pragma once

#include "common/FunctionRef.h"
#include "engine/content/Validator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

namespace platform {
class ReplacementFile;
}

// The largest file a patch may make or start from: the decoder's window
// covers base and new file at once, and 2 GiB is the most it may cover.
inline constexpr int64_t kLargestPatchedFile = (1ll << 31) - 1;

// The window (its log2) of a frame that reaches over `bytes`: the
// publisher's over a patch's base, the launcher's bound over base and file.
int WindowLogCovering(uint64_t bytes);

struct ZstdUnpacking {
    std::string compressed; // the zstd copy that arrived
    std::string base;       // a patch's base (the client file as it is); empty for an object
    std::string target;     // the client file the new one will replace
    int64_t maxOutput = -1; // the most the frame may announce; -1: no limit but the disk
};

// Raised when the zstd data is not what it must be; says why in words.
class EZstdData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes the frame into a new file that will take `target`'s place, fed to
// `validator` as it is written, and hands it back sealed, not in place.
// `onStep` hears how many compressed bytes were consumed so far, now and
// then (and may raise to stop). Raises EZstdData (not zstd, damaged, cut
// short, more than one frame, a frame that announces no size or too much),
// EFailure (DiskFull) when the disk has no room for what the frame
// announces, and the files' input/output errors.
std::unique_ptr<platform::ReplacementFile>
UnpackZstdIntoReplacement(const ZstdUnpacking& job, ContentValidator& validator,
                          FunctionRef<void(int64_t consumed)> onStep);

// The same for what is small enough to be held (the list): one frame in
// memory, a patch from `base` where one is given, decoded into memory. At
// most `maxOutput` bytes. Raises EZstdData.
std::string UnpackZstdInMemory(std::string_view frame, std::string_view base, int64_t maxOutput);

} // namespace qm
