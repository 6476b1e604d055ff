/*
 * Writes and reads a compact binary description of a file cut into chunks, each with a compressed
 * frame. Format puts out a magic, two SHA-256 values as raw bytes, sizes and the chunk count as
 * varints, then the chunks' lengths and digests; Parse takes the same fields in the same order, so
 * the two must change together. Offsets are not written: Add works them out from the chunk before,
 * for Parse as well. Parse raises EChunkIndex at the first field that does not fit, and carries
 * the hashes without comparing them to content.
 */
#include "engine/list/ChunkIndex.h"

#include <cstring>

namespace qm {

namespace {

constexpr std::string_view kMagic = "QMCDX1\n";

std::string ToHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[(static_cast<unsigned char>(c) >> 4) & 15];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// Needs lowercase digits, as ToHex writes them: "a7" gives 10 and 7, so the byte 0xa7.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        bytes += static_cast<char>((digit(hex[i]) << 4) | digit(hex[i + 1]));
    }
    return bytes;
}

// Seven bits a byte, lowest first, the top bit set while more follow: 300 goes out as ac 02.
void PutVarint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    // The result is a view into the caller's bytes, not a copy. at_ stays within the size, so the
    // subtraction cannot wrap, while at_ + count could.
    std::string_view Take(size_t count) {
        if (bytes_.size() - at_ < count)
            throw EChunkIndex("it is cut short");
        const std::string_view taken = bytes_.substr(at_, count);
        at_ += count;
        return taken;
    }
    uint64_t Varint() {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            if (shift > 63)
                throw EChunkIndex("a number in it is longer than any");
            const auto byte = static_cast<unsigned char>(Take(1)[0]);
            // Nine bytes carry 63 bits, so the tenth has room for one more: it may be 0 or 1.
            if (shift == 63 && byte > 1)
                throw EChunkIndex("a number in it is longer than any");
            value |= uint64_t{byte & 0x7fu} << shift;
            if (!(byte & 0x80))
                return value;
        }
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

} // namespace

// For 100000 bytes this adds 390 (a 256th), 15 for being below 128 KiB, and 64: 100469. Parse
// refuses a longer frame.
uint64_t LongestFrame(uint64_t length) {
    // ZSTD_COMPRESSBOUND, and room for a frame's header and its end.
    return length + (length >> 8) + (length < (128u << 10) ? ((128u << 10) - length) >> 11 : 0) +
           64;
}

// Chunks have to come in file order: lengths 100 and 50 put the third at 150. fileSize and
// partsSize stay untouched; whoever builds an index must set them to the sums, or Parse refuses
// what Format writes.
void ChunkIndex::Add(uint32_t length, uint32_t frameLength, const ChunkDigest& digest) {
    Chunk chunk;
    if (!chunks.empty()) {
        chunk.offset = chunks.back().offset + chunks.back().length;
        chunk.frameOffset = chunks.back().frameOffset + chunks.back().frameLength;
    }
    chunk.length = length;
    chunk.frameLength = frameLength;
    chunk.digest = digest;
    chunks.push_back(chunk);
}

std::string ChunkIndex::Format() const {
    std::string out(kMagic);
    // Both hashes have to be 64 hex digits: Parse takes exactly 32 bytes, and another length would
    // shift every field after it.
    out += FromHex(fileSha256);
    PutVarint(out, fileSize);
    PutVarint(out, sizes.average);
    out += FromHex(partsSha256);
    PutVarint(out, partsSize);
    PutVarint(out, chunks.size());
    for (const Chunk& chunk : chunks) {
        PutVarint(out, chunk.length);
        PutVarint(out, chunk.frameLength);
        out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
    }
    return out;
}

ChunkIndex ChunkIndex::Parse(std::string_view bytes) {
    Reader in(bytes);
    if (in.Take(kMagic.size()) != kMagic)
        throw EChunkIndex("it is no description of chunks");
    ChunkIndex index;
    index.fileSha256 = ToHex(in.Take(32));
    index.fileSize = in.Varint();
    const uint64_t average = in.Varint();
    // The range is tested before the cast, which would turn 4294967297 into 1.
    if (average > UINT32_MAX || !ChunkSizesOf(static_cast<uint32_t>(average), index.sizes))
        throw EChunkIndex("its chunks' average size " + std::to_string(average) +
                          " is none that cuts are made by");
    index.partsSha256 = ToHex(in.Take(32));
    index.partsSize = in.Varint();
    // With a minimum of 1000, a file of 2500 bytes may have 2 + 1 chunks, the last one short. An
    // empty file must have none, and no other file may.
    const uint64_t count = in.Varint();
    // Every chunk but the last is at least the minimum long.
    if (count > index.fileSize / index.sizes.minimum + 1 || (count == 0) != (index.fileSize == 0))
        throw EChunkIndex(std::to_string(count) + " chunks cannot make a file of " +
                          std::to_string(index.fileSize) + " bytes");
    index.chunks.reserve(static_cast<size_t>(count));
    uint64_t length = 0, frames = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t chunk = in.Varint();
        const uint64_t frame = in.Varint();
        // Only the last chunk may fall below the minimum, and even that one may not be empty.
        if (chunk == 0 || chunk > index.sizes.maximum ||
            (chunk < index.sizes.minimum && i + 1 < count))
            throw EChunkIndex("chunk " + std::to_string(i) + " is " + std::to_string(chunk) +
                              " bytes long, which its cuts do not allow");
        if (frame == 0 || frame > LongestFrame(chunk))
            throw EChunkIndex("the frame of chunk " + std::to_string(i) + " is " +
                              std::to_string(frame) + " bytes long, for " + std::to_string(chunk));
        ChunkDigest digest{};
        std::memcpy(digest.data(), in.Take(digest.size()).data(), digest.size());
        index.Add(static_cast<uint32_t>(chunk), static_cast<uint32_t>(frame), digest);
        length += chunk;
        frames += frame;
    }
    // Lengths that pass one by one can still add up wrong. Equal sums mean the chunks cover the
    // file, and their frames the parts, with no gap at the end.
    if (length != index.fileSize || frames != index.partsSize)
        throw EChunkIndex("its chunks make " + std::to_string(length) + " bytes in frames of " +
                          std::to_string(frames) + ", it names " + std::to_string(index.fileSize) +
                          " in " + std::to_string(index.partsSize));
    if (!in.AtEnd())
        throw EChunkIndex("it goes on after its last chunk");
    return index;
}

} // namespace qm
