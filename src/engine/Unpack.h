// Unpacking a bzip2 file into a client file: the decompressing copy loop,
// the digest of what it writes (never read back), and the limits that keep a
// hostile file from filling the disk.
#pragma once

#include "common/Errors.h"
#include "common/FunctionRef.h"

#include <cstdint>
#include <string>

namespace qm {

class TStream;
class TCustomBZip2Stream;

// Free space left on the disk below which no unpacking goes on.
inline constexpr int64_t kDiskMargin = 64ll * 1024 * 1024;
// A file may unpack to this many times its compressed size; below the
// floor, any size is fine (small files of zeros compress extremely well).
inline constexpr int64_t kExpansionLimit = 1000;
inline constexpr int64_t kExpansionFloor = 16ll * 1024 * 1024;

struct UnpackLimits {
    int64_t maxOutput = -1;  // bytes; -1: no limit
    std::string diskFolder;  // the disk that must keep kDiskMargin free; empty: not looked at
    bool withSha256 = false; // digest the bytes written with SHA-256 as well
};

// The limits for a compressed file of `compressedSize` bytes unpacked into
// `folder`.
UnpackLimits LimitsFor(int64_t compressedSize, const std::string& folder);

// Raised when a limit stops an unpacking; the message says which.
class EUnpackLimit : public Exception {
public:
    using Exception::Exception;
};

struct Unpacked {
    std::string digest; // MD5 of the bytes written, as FileDigestHex gives it
    std::string sha256; // their SHA-256 when asked for; else empty
    int64_t size = 0;
};

// Copies the decompressed content of `source` into `target` in 64 KiB
// pieces, digesting it as it goes; `onStep` runs after every decompression
// step. Raises the stream's errors, the target's write errors, EUnpackLimit.
Unpacked DecompressInto(TStream& source, TStream& target, const UnpackLimits& limits,
                        FunctionRef<void(TCustomBZip2Stream&)> onStep);

} // namespace qm
