/*
 * Cuts a file's bytes into chunks as they stream past, compresses each into a frame of its own and
 * gathers the index that describes them. Add feeds the cutter, which hands finished chunks to
 * Chunk; Finish flushes the last one, fixes the hashes and hands both files to the caller. One
 * object serves one file: Add its bytes in order, then call Finish once, since it moves the parts
 * file out.
 */
#include "tools/publish/ChunkWriter.h"

#include "platform/Files.h"
#include "platform/Signatures.h"

#include <zstd.h>

#include <stdexcept>
#include <vector>

namespace qm::publish {

struct ChunkParts::Frames {
    Frames() : context(ZSTD_createCCtx()) {
        if (!context)
            throw std::runtime_error("zstd: out of memory");
    }
    ~Frames() { ZSTD_freeCCtx(context); }
    ZSTD_CCtx* context;
    std::vector<char> out;
    std::unique_ptr<platform::ReplacementFile> parts;
    platform::Sha256 sha;
    uint64_t written = 0;
};

ChunkParts::ChunkParts(const std::string& folder, uint64_t size)
    : folder_(folder), cutter_(ChunkSizesFor(size)), frames_(std::make_unique<Frames>()) {
    index_.fileSize = size;
    index_.sizes = ChunkSizesFor(size);
    // The parts are named by their own hash, known only at the end, so they start under a working
    // name that Finish changes.
    frames_->parts = std::make_unique<platform::ReplacementFile>(folder_ + "/new.zsc");
}

// Defined here because unique_ptr can only destroy Frames where its type is complete.
ChunkParts::~ChunkParts() = default;

void ChunkParts::Add(const char* data, size_t count) {
    cutter_.Feed(data, count, [&](const char* chunk, size_t length) { Chunk(chunk, length); });
}

void ChunkParts::Chunk(const char* data, size_t length) {
    Frames& f = *frames_;
    f.out.resize(ZSTD_compressBound(length));
    const size_t size =
        ZSTD_compressCCtx(f.context, f.out.data(), f.out.size(), data, length, kPartsLevel);
    if (ZSTD_isError(size))
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
    f.parts->Stream().Write(f.out.data(), size);
    f.sha.Update(f.out.data(), size);
    f.written += size;
    // The digest covers the chunk before compression, while the parts' hash covers the frames.
    index_.Add(static_cast<uint32_t>(length), static_cast<uint32_t>(size),
               DigestOfChunk(data, length));
}

ChunkParts::Made ChunkParts::Finish(const std::string& fileSha256) {
    cutter_.Finish([&](const char* chunk, size_t length) { Chunk(chunk, length); });
    Made made;
    index_.fileSha256 = fileSha256;
    index_.partsSha256 = frames_->sha.FinishHex();
    index_.partsSize = frames_->written;
    // Format needs the three fields set above, and the index's hash is taken from its result, so
    // the order is fixed.
    const std::string bytes = index_.Format();
    made.entry.sha256 = fileSha256;
    made.entry.indexSha256 = platform::Sha256Hex(bytes.data(), bytes.size());
    made.entry.indexSize = static_cast<int64_t>(bytes.size());
    made.entry.partsSha256 = index_.partsSha256;
    made.entry.partsSize = static_cast<int64_t>(frames_->written);
    frames_->parts->Seal(/*durable=*/false);
    frames_->parts->Retarget(folder_ + "/" + ChunkPartsName(index_.partsSha256));
    made.parts = std::move(frames_->parts);
    made.index = std::make_unique<platform::ReplacementFile>(
        folder_ + "/" + ChunkIndexName(made.entry.indexSha256));
    made.index->Stream().Write(bytes.data(), bytes.size());
    made.index->Seal(/*durable=*/false);
    return made;
}

} // namespace qm::publish
