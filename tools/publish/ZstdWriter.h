// The zstd forms the publisher writes beside each file's bzip2 copy: the
// whole file as one frame (an object), and a patch that makes the file out
// of an earlier version of it. Each frame says how large the file it makes
// is, and carries a check value, so that a launcher knows what to expect
// before it writes a byte.
#pragma once

#include "common/StopFlag.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qm::platform {
class ReplacementFile;
}

namespace qm::publish {

// A file's object goes through zstd's lazy2 parser with a search of 16
// over tables of 1 Mi entries (fewer for a small file) and its block
// splitter, whatever the data. On a real game's client (Debian's
// supertuxkart-data, 719 MB): over its 133 MB of meshes, scripts and text,
// 2.0 s on one core, where bzip2 -9 takes 6.8 s and level 19's optimal
// parser (btultra, search log 4, target length 64) took 12.5 s for objects
// 8.4 % smaller; over its 586 MB of png, jpg and ogg, 2.2 s for 1.1 MB less
// than level 3 makes in 0.4 s. A first publish of its compressible parts
// then takes 1.27 times what bzip2 -9 alone takes, against 2.5.
inline constexpr int kObjectLevel = 19; // for its window: 8 MiB
// The list's object, which every player fetches, at level 19 whole: 0.1 s
// for the list of 5,000 files, 8 % smaller than the objects' settings.
inline constexpr int kListLevel = 19;
// Data that zstd's fastest level leaves above this share of its first MiB
// is compressed already (png, jpg, ogg).
inline constexpr double kCompressedAlready = 0.97;
// Patches. The one from the version just before is the one most players
// take: zstd's strongest level over a window across the whole base, as
// zstd -19 --long makes it (a release of a compiled program, 9.4 MB: 785 KB
// in 3.8 s, against 1.25 MB at level 3). Patches from older versions, and
// the newest where its data is compressed already, are made at level 12
// with the same window: 1.40 MB from nine releases back in 0.3 s, against
// 1.19 MB in 4.1 s at level 19.
inline constexpr int kStrongPatchLevel = 19;
inline constexpr int kCheapPatchLevel = 12;
// The list's patches: a few entries change, the rest is long matches.
inline constexpr int kListPatchLevel = 3;

// One zstd frame written as the bytes go by, into a new file that will take
// its target's place (sealed, not yet in place, by Finish). Raises the
// files' errors, std::runtime_error for the library's.
class ZstdFrame {
public:
    // A frame of a file of `size` bytes; a large one is compressed on
    // `threads` threads. `base` (optional) makes it a patch from that file,
    // at `patchLevel`.
    ZstdFrame(const std::string& target, uint64_t size, const std::string& base, unsigned threads,
              int patchLevel = kCheapPatchLevel);
    ~ZstdFrame();
    ZstdFrame(const ZstdFrame&) = delete;
    ZstdFrame& operator=(const ZstdFrame&) = delete;

    void Add(const char* data, size_t count);
    // `written` gets the frame's size.
    std::unique_ptr<platform::ReplacementFile> Finish(uint64_t& written);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole of `source` into a frame, read once; EStopped when told to stop.
// `onRead`, when given, is told the bytes of each piece read.
std::unique_ptr<platform::ReplacementFile>
WriteZstd(const std::string& source, const std::string& target, const std::string& base,
          unsigned threads, int patchLevel, uint64_t& written, const StopFlag& stop,
          const std::function<void(size_t)>& onRead = nullptr);

// Whether the file's first MiB is compressed already (kCompressedAlready):
// the strong patch level gains under 1 % on such data (8 MB of random
// bytes with 1 % of them rewritten: 0.7 %, in six times the time).
bool CompressedAlready(const std::string& file);

// The same for what is held in memory (the list): `content` as one frame,
// a patch from `base` where one is given.
std::string ZstdInMemory(std::string_view content, std::string_view base);

} // namespace qm::publish
