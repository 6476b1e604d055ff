/*
 * Makes the input for the unpacking tests: real bzip2 streams and zstd frames from the libraries,
 * a zstd frame put together by hand, repeatable filler data, and a table of bodies that must be
 * refused. Compression that fails throws std::runtime_error, so a test never goes on with
 * half-made data.
 */
#include "support/Compress.h"

#include "engine/delivery/ZstdUnpack.h"

#include <algorithm>
#include <bzlib.h>
#include <random>
#include <stdexcept>
#include <zstd.h>

namespace qm::test {

std::string Bzip2(const std::string& data, int level) {
    // Bzip2 output can be larger than its input, by up to 1% and 600 bytes; this leaves room for
    // that.
    std::string out(data.size() + data.size() / 100 + 1024, '\0');
    // Goes in as the room available and comes back as the bytes written.
    unsigned length = static_cast<unsigned>(out.size());
    int rc = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                      static_cast<unsigned>(data.size()), level, 0, 0);
    if (rc != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    out.resize(length);
    return out;
}

std::string Zstd(const std::string& data, const std::string& base, int level) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    if (!base.empty()) {
        // The window must reach back over the whole base, or matches near its start could not be
        // used.
        ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog,
                               WindowLogCovering(std::max(data.size(), base.size())));
        ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
        // The prefix is referenced, not copied, and holds for one frame, so `base` must stay alive
        // until ZSTD_compress2 is done.
        ZSTD_CCtx_refPrefix(c, base.data(), base.size());
    }
    ZSTD_CCtx_setPledgedSrcSize(c, data.size());
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const size_t length = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
    // Freed before the check, so the throw leaks nothing; `length` is a plain number and stays
    // valid.
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(length))
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(length));
    out.resize(length);
    return out;
}

std::string ZstdAnnouncing(uint64_t size) {
    // Magic, a descriptor with an 8-byte content size and a window
    // descriptor, the size, then one raw block of 4 bytes that is not last.
    std::string frame("\x28\xb5\x2f\xfd", 4);
    frame += static_cast<char>(0xC0); // content size in 8 bytes, a window descriptor
    frame += static_cast<char>(0x58); // a 2 MiB window
    // Lowest byte first: a size of 0x0102 gives 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i)
        frame += static_cast<char>((size >> (8 * i)) & 0xff);
    // Bit 0 clear means not the last block, bits 1 and 2 clear mean raw, and the size follows from
    // bit 3: 4 << 3 is 0x20.
    frame += std::string("\x20\x00\x00", 3); // raw block, 4 bytes, not the last
    frame += "junk";
    return frame;
}

std::string RandomBytes(size_t size, unsigned seed) {
    // The standard fixes this generator's output, so a seed gives the same bytes everywhere.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

std::string TextLike(size_t size, unsigned seed) {
    static const char* words[] = {"sword ", "shield ", "castle ", "dragon ", "quest ", "\r\n",
                                  "mana ",  "potion ", "guild ",  "raid ",   "loot "};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size)
        text += words[rng() % 11];
    text.resize(size);
    return text;
}

std::vector<RefusedBody> RefusedBodies(const std::string& good) {
    std::string damaged = good;
    // Flips four bits of the middle byte; `good` must not be empty.
    damaged[damaged.size() / 2] ^= 0x55;
    // The numbers are libbz2's return codes. The gzip body gives its length because it contains a
    // NUL byte, where a plain C string would end.
    return {
        {"not bzip2", "<html>404 Not Found</html>", "error -5",
         "not bzip2 data: it is an HTML page"},
        {"gzip", std::string("\x1f\x8b\x08\x00gzipped", 11), "error -5",
         "not bzip2 data: it is gzip data"},
        {"damaged block", damaged, "error -4", "damaged compressed data"},
        {"two streams", good + Bzip2("second"), "error -1",
         "more data follows the end of the compressed stream"},
        {"trailing junk", good + "x", "error -1",
         "more data follows the end of the compressed stream"},
        {"cut off", good.substr(0, good.size() / 2), "error -7", "cut short"},
        {"empty", "", "error -7", "cut short"},
    };
}

} // namespace qm::test
