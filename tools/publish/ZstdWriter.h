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

// An object's parameters follow what the file gains from them, measured on
// its first piece: data that level 1 leaves above this share of its size is
// compressed already (png, jpg, ogg) and gains nothing from the costly
// levels (0.4 % from level 19 over level 3, on a real game's 579 MB of it,
// for 50 times the time).
inline constexpr double kCompressedAlready = 0.97;
inline constexpr int kFastObjectLevel = 3;
// The rest (meshes, scripts, text) goes through zstd's lazy2 parser with a
// search of 16 and its block splitter. Over a real game's 132 MB of it
// (2,916 files of 5,249), bzip2 -9 takes 6.8 s on one core; this takes
// 1.8 s for objects 9.5 % larger than the optimal parser's of level 19
// (btultra, search log 4, target length 64) takes in 12.5 s, 0.84 % more
// for the whole client's objects. The optimal parser's objects would make
// a first publish twice as long as bzip2 alone, for a fresh install that
// moves less than 1 % fewer bytes.
inline constexpr int kObjectLevel = 19;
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

    // An object's level is chosen by the first piece it is given.
    void Add(const char* data, size_t count);
    // `written` gets the frame's size.
    std::unique_ptr<platform::ReplacementFile> Finish(uint64_t& written);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole of `source` into a frame, read once; EStopped when told to stop.
std::unique_ptr<platform::ReplacementFile>
WriteZstd(const std::string& source, const std::string& target, const std::string& base,
          unsigned threads, int patchLevel, uint64_t& written, const StopFlag& stop);

// Whether the file's first piece is compressed already, by the objects'
// measure: the strong patch level gains nothing on such data.
bool CompressedAlready(const std::string& file);

// The same for what is held in memory (the list): `content` as one frame,
// a patch from `base` where one is given.
std::string ZstdInMemory(std::string_view content, std::string_view base);

} // namespace qm::publish
