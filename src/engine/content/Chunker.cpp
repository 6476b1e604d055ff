#include "engine/content/Chunker.h"

#include "platform/Signatures.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qm {

namespace {

// One pseudo-random word for each byte value, the same in every build: the
// publisher's cuts and every launcher's must agree for ever.
std::array<uint64_t, 256> MakeGear() {
    std::array<uint64_t, 256> gear{};
    uint64_t state = 0x5175696c6c6d6172ull; // splitmix64 from a fixed seed
    for (uint64_t& word : gear) {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        word = z ^ (z >> 31);
    }
    return gear;
}

const std::array<uint64_t, 256>& Gear() {
    static const std::array<uint64_t, 256> gear = MakeGear();
    return gear;
}

constexpr uint32_t kSmallestAverage = 16 * 1024;
constexpr uint32_t kLargestAverage = 256 * 1024;
constexpr uint64_t kChunksAFile = 8192;

} // namespace

bool ChunkSizesOf(uint32_t average, ChunkSizes& sizes) {
    if (average < kSmallestAverage || average > kLargestAverage || !std::has_single_bit(average))
        return false;
    sizes = {average / 4, average, average * 4};
    return true;
}

ChunkSizes ChunkSizesFor(uint64_t fileSize) {
    const uint64_t wanted =
        std::clamp<uint64_t>(fileSize / kChunksAFile, kSmallestAverage, kLargestAverage);
    ChunkSizes sizes;
    ChunkSizesOf(static_cast<uint32_t>(std::bit_ceil(wanted)), sizes);
    return sizes;
}

size_t ChunkLength(const unsigned char* data, size_t length, const ChunkSizes& sizes) {
    if (length <= sizes.minimum)
        return length;
    const size_t end = std::min<size_t>(length, sizes.maximum);
    const size_t middle = std::min<size_t>(end, sizes.average);
    const int bits = std::countr_zero(sizes.average);
    // The top bits of the fingerprint, which the last bytes set: two more
    // of them must be zero before the average, two fewer after it.
    const uint64_t hard = ~uint64_t{0} << (64 - (bits + 2));
    const uint64_t easy = ~uint64_t{0} << (64 - (bits - 2));
    const std::array<uint64_t, 256>& gear = Gear();
    uint64_t fingerprint = 0;
    size_t i = sizes.minimum;
    for (; i < middle; ++i) {
        fingerprint = (fingerprint << 1) + gear[data[i]];
        if ((fingerprint & hard) == 0)
            return i + 1;
    }
    for (; i < end; ++i) {
        fingerprint = (fingerprint << 1) + gear[data[i]];
        if ((fingerprint & easy) == 0)
            return i + 1;
    }
    return end;
}

ChunkDigest DigestOfChunk(const void* data, size_t length) {
    platform::Sha256 sha;
    sha.Update(data, length);
    const std::string whole = sha.Finish();
    ChunkDigest digest{};
    std::memcpy(digest.data(), whole.data(), digest.size());
    return digest;
}

ChunkCutter::ChunkCutter(ChunkSizes sizes) : sizes_(sizes) {}

} // namespace qm
