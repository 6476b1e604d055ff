// A file made of its parts (see ListEntry.h, the chunks section): the chunks
// that the client's own file still holds, wherever they stand in it, and
// the frames of the others, asked for as ranges of the parts, an object
// that never changes. What a damaged, changed or unknown version of a large
// file costs is then the chunks it lacks, not the file.
#pragma once

#include "common/StopFlag.h"
#include "engine/content/Validator.h"
#include "engine/list/ChunkIndex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm {

namespace platform {
class ReplacementFile;
}

struct PartsPlan {
    ChunkIndex index;
    // For each chunk of the index: where the client's file holds it, or -1
    // where its frame is fetched.
    std::vector<int64_t> local;
    // What is fetched of the parts, in order: each range, and where it
    // stands in the copy, which holds them one after the other.
    struct Range {
        uint64_t from = 0, length = 0; // in the parts
        uint64_t at = 0;               // in the copy
    };
    std::vector<Range> ranges;
    // The bytes of the ranges, all told.
    uint64_t Fetched() const;
};

// Cuts the client's file (`local`; missing: it holds nothing) as the index
// was cut, and plans what is fetched: the frames of the chunks it does not
// hold, neighbours asked for in one range where the frames between them are
// few bytes. Raises EStopped, and the file's errors.
PartsPlan PlanParts(ChunkIndex index, const std::string& local, const StopFlag& stop);

// The new file that will take `target`'s place: each chunk from the client's
// file or from its frame in `copy`, judged by its digest, and fed to
// `validator` in order. `onStep` hears the bytes made so far. Raises
// EFailure (NotUnpacked) naming the first chunk that is not what the index
// names (a copy of other ranges, a file that changed meanwhile), EStopped,
// and the files' errors.
std::unique_ptr<platform::ReplacementFile>
MakeFromParts(const PartsPlan& plan, const std::string& local, const std::string& copy,
              const std::string& target, ContentValidator& validator,
              const std::function<void(int64_t made)>& onStep, const StopFlag& stop);

} // namespace qm
