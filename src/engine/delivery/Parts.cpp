/*
 * Rebuilds a file chunk by chunk from what the client's file still holds and from compressed
 * frames fetched for the rest. PlanParts finds the held chunks by digest and lists the byte ranges
 * to fetch; MakeFromParts then walks the same index, reading each chunk from one of the two
 * places. In between, the ranges must have been written to the copy back to back in the plan's
 * order, since a frame's place there is computed from the plan alone. The plan is no proof of
 * content: each chunk is checked again before it is written.
 */
#include "engine/delivery/Parts.h"

#include "engine/delivery/Failure.h"
#include "engine/delivery/ZstdUnpack.h"
#include "platform/Files.h"

#include <map>

namespace qm {

namespace {

// Frames between two that are fetched, asked for all the same where they
// cost less than another request's headers and round trip.
constexpr uint64_t kGapAsked = 4096;
constexpr size_t kReadPiece = 1 << 20;

} // namespace

// Counts the unneeded bytes between merged frames too, so this is the length of the whole copy and
// not the sum of the missing frames.
uint64_t PartsPlan::Fetched() const {
    uint64_t bytes = 0;
    for (const Range& range : ranges)
        bytes += range.length;
    return bytes;
}

PartsPlan PlanParts(ChunkIndex index, const std::string& local, const StopFlag& stop) {
    PartsPlan plan;
    // Stays empty when the file is missing, so every chunk is then fetched.
    std::map<ChunkDigest, int64_t> held; // the first place of each chunk the file holds
    if (platform::FileExists(local)) {
        platform::File in =
            platform::File::Open(local, platform::Access::Read, platform::Share::ReadWrite,
                                 platform::Disposition::OpenExisting);
        ChunkCutter cutter(index.sizes);
        int64_t at = 0;
        auto note = [&](const char* data, size_t length) {
            // A chunk that occurs twice keeps its first offset. `at` is a running sum of lengths,
            // so it is right only because the cutter hands out chunks in file order without gaps.
            held.try_emplace(DigestOfChunk(data, length), at);
            at += static_cast<int64_t>(length);
        };
        std::vector<char> piece(kReadPiece);
        while (const size_t got = in.Read(piece.data(), piece.size())) {
            stop.ThrowIfStopped();
            cutter.Feed(piece.data(), got, note);
        }
        // The last chunk ends with the file and not at a cut, so it is handed out only here;
        // without this call it would be fetched though it is held.
        cutter.Finish(note);
    }
    // Runs parallel to index.chunks: one entry per chunk, -1 included, as MakeFromParts uses one
    // subscript for both.
    plan.local.reserve(index.chunks.size());
    uint64_t at = 0;
    for (const ChunkIndex::Chunk& chunk : index.chunks) {
        const auto found = held.find(chunk.digest);
        plan.local.push_back(found == held.end() ? -1 : found->second);
        if (found != held.end())
            continue;
        PartsPlan::Range* last = plan.ranges.empty() ? nullptr : &plan.ranges.back();
        const uint64_t end = last ? last->from + last->length : 0;
        // The offsets are unsigned, so the first test keeps the subtraction from wrapping. With a
        // range from 1000 of length 500 and a frame at 3000 of length 200, the gap is 1500: the
        // range grows to 2200, and `at` moves on by the 1700 added, gap included.
        if (last && chunk.frameOffset >= end && chunk.frameOffset - end <= kGapAsked) {
            const uint64_t grown = chunk.frameOffset + chunk.frameLength - last->from;
            at += grown - last->length;
            last->length = grown;
        } else {
            plan.ranges.push_back({chunk.frameOffset, chunk.frameLength, at});
            at += chunk.frameLength;
        }
    }
    // Moved only now, since the loop above still reads the chunks from it.
    plan.index = std::move(index);
    return plan;
}

std::unique_ptr<platform::ReplacementFile>
MakeFromParts(const PartsPlan& plan, const std::string& local, const std::string& copy,
              const std::string& target, ContentValidator& validator,
              const std::function<void(int64_t made)>& onStep, const StopFlag& stop) {
    // Each opened once it is needed: a file whose every chunk is still
    // there (in other places) fetches nothing.
    platform::File fetched, held;
    auto made = std::make_unique<platform::ReplacementFile>(target);
    std::string frame, chunk;
    size_t range = 0;
    int64_t done = 0;
    for (size_t i = 0; i < plan.index.chunks.size(); ++i) {
        stop.ThrowIfStopped();
        const ChunkIndex::Chunk& want = plan.index.chunks[i];
        // Only builds the failure; the caller throws it. The number is the chunk's position in the
        // index, from 0.
        auto wrong = [&](const std::string& why) {
            return EFailure(MakeFailure(FailureKind::NotUnpacked,
                                        "chunk " + std::to_string(i) + " of its parts " + why));
        };
        if (plan.local[i] >= 0) {
            if (!held.IsOpen())
                held =
                    platform::File::Open(local, platform::Access::Read, platform::Share::ReadWrite,
                                         platform::Disposition::OpenExisting);
            // The plan keeps only the offset; the length comes from the index.
            chunk.resize(want.length);
            held.Seek(plan.local[i], platform::SeekOrigin::Begin);
            if (held.Read(chunk.data(), chunk.size()) != chunk.size())
                throw wrong("is no longer in the client's file: it changed meanwhile");
        } else {
            while (plan.ranges[range].from + plan.ranges[range].length <= want.frameOffset)
                ++range;
            const PartsPlan::Range& r = plan.ranges[range];
            if (!fetched.IsOpen())
                fetched = platform::File::Open(copy, platform::Access::Read, platform::Share::Read,
                                               platform::Disposition::OpenExisting);
            frame.resize(want.frameLength);
            // Translates an offset in the parts into one in the copy: in a range from 1000 that
            // stands at 0, the frame at 3000 is read from 2000.
            fetched.Seek(static_cast<int64_t>(r.at + (want.frameOffset - r.from)),
                         platform::SeekOrigin::Begin);
            if (fetched.Read(frame.data(), frame.size()) != frame.size())
                throw wrong("is cut short in the copy that arrived");
            try {
                chunk = UnpackZstdInMemory(frame, {}, want.length);
            } catch (const EZstdData& e) {
                // Becomes the same kind of failure as a wrong digest, so callers handle one kind
                // for bad data.
                throw wrong(std::string("does not unpack: ") + e.what());
            }
        }
        // Judges both sources alike: the client's file may have been rewritten since it was cut,
        // at unchanged length, and a frame may unpack well yet belong to another chunk. Only after
        // this do the validator and the new file see the bytes, so both get the same content in
        // the same order.
        if (chunk.size() != want.length || DigestOfChunk(chunk.data(), chunk.size()) != want.digest)
            throw wrong(plan.local[i] >= 0
                            ? "is no longer in the client's file: it changed meanwhile"
                            : "is not the chunk its description names");
        validator.Feed(chunk.data(), chunk.size());
        made->Stream().Write(chunk.data(), chunk.size());
        done += static_cast<int64_t>(chunk.size());
        if (onStep)
            onStep(done);
    }
    // Let go before the run replaces it: Windows refuses to replace a file
    // that is open.
    held.Close();
    made->Seal(/*durable=*/false);
    return made;
}

} // namespace qm
