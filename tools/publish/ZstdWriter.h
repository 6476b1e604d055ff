// The zstd forms the publisher writes beside each file's bzip2 copy: the
// whole file as one frame (an object), and a patch that makes the file out
// of an earlier version of it. Each frame says how large the file it makes
// is, and carries a check value, so that a launcher knows what to expect
// before it writes a byte.
#pragma once

#include "common/StopFlag.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm::platform {
class ReplacementFile;
}

namespace qm::publish {

// The level of the objects, chosen by measurement: on game-like archives
// (random and structured entries) it is 1.2 to 1.7 % smaller than bzip2 -9;
// on text of a few words bzip2 stays ahead at every level (1.8 % at this
// one, 3 % at 15). It unpacks about 43 times faster than bzip2 either way.
inline constexpr int kObjectLevel = 19;
// The level of the patches: their long window finds what moved anyway, and
// a higher level costs much time for little.
inline constexpr int kPatchLevel = 3;

// Compresses `source` into a new file that will take `target`'s place,
// sealed, not yet in place; `base` (optional) makes it a patch from that
// file. A large file is compressed on `threads` threads. `written` gets its
// size. Raises the files' errors, std::runtime_error
// for the library's, and EStopped when told to stop.
std::unique_ptr<platform::ReplacementFile> WriteZstd(const std::string& source,
                                                     const std::string& target,
                                                     const std::string& base, unsigned threads,
                                                     uint64_t& written, const StopFlag& stop);

// The same for what is held in memory (the list): `content` as one frame,
// a patch from `base` where one is given.
std::string ZstdInMemory(std::string_view content, std::string_view base);

} // namespace qm::publish
