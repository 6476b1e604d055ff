/*
 * Computes MD5 digests, either piece by piece through a context or in one call with Md5Hex. A
 * context goes through MD5Init, any number of MD5Update calls and one MD5Final, and needs MD5Init
 * again before another message. It carries the four state words, the bytes of a block not yet
 * full, and a bit count that also tells how many bytes are waiting. Transform does the mixing, on
 * whole blocks of 64 bytes only.
 */
#include "engine/content/Md5.h"

#include <cstring>

namespace qm {

namespace {

// The count must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to
// 23.
inline uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Built byte by byte, so neither the alignment of the input nor the byte order of the machine
// matters: 01 02 03 04 gives 0x04030201. The casts come before the shifts so that the top byte
// does not shift into the sign of an int.
inline uint32_t LoadLittleEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One step changes only the variable passed as `a`. Callers rotate the four names from step to
// step instead of moving the values around. It expands to two statements with their own
// semicolons, so it cannot stand alone under an if without braces.
#define QM_MD5_STEP(f, a, b, c, d, k, s, t)                                                        \
    a += f(b, c, d) + x[k] + t;                                                                    \
    a = RotateLeft(a, s) + b;

// G(b, c, d) = (b & d) | (c & ~d); the two halves never share a bit, so they
// can be added one after the other, which shortens the chain that waits for b.
#define QM_MD5_STEP_G(a, b, c, d, k, s, t)                                                         \
    a += (c & ~d) + x[k] + t;                                                                      \
    a += b & d;                                                                                    \
    a = RotateLeft(a, s) + b;

// Picks the bit of y where x is 1 and the bit of z where x is 0: z ^ (y ^ z) is y, and z ^ 0 is z.
// This form saves an operation over (x & y) | (~x & z).
#define QM_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QM_H(x, y, z) ((x) ^ (y) ^ (z))
#define QM_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Runs `count` consecutive blocks and keeps the state in locals between them, storing it once at
// the end. A count of zero leaves the state as it was.
void Transform(uint32_t state[4], const uint8_t* blocks, size_t count) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count > 0; --count, blocks += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLittleEndian(blocks + 4 * i);
        // The values before the block are added back after its 64 steps, modulo 2^32, so that each
        // block's result chains onto the one before.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Four rounds of sixteen steps follow. The first takes the words in order; the others
        // start at word 1, 5 and 0 and advance by 5, 3 and 7, modulo 16, so that every round uses
        // each word once.
        QM_MD5_STEP(QM_F, a, b, c, d, 0, 7, 0xd76aa478)
        QM_MD5_STEP(QM_F, d, a, b, c, 1, 12, 0xe8c7b756)
        QM_MD5_STEP(QM_F, c, d, a, b, 2, 17, 0x242070db)
        QM_MD5_STEP(QM_F, b, c, d, a, 3, 22, 0xc1bdceee)
        QM_MD5_STEP(QM_F, a, b, c, d, 4, 7, 0xf57c0faf)
        QM_MD5_STEP(QM_F, d, a, b, c, 5, 12, 0x4787c62a)
        QM_MD5_STEP(QM_F, c, d, a, b, 6, 17, 0xa8304613)
        QM_MD5_STEP(QM_F, b, c, d, a, 7, 22, 0xfd469501)
        QM_MD5_STEP(QM_F, a, b, c, d, 8, 7, 0x698098d8)
        QM_MD5_STEP(QM_F, d, a, b, c, 9, 12, 0x8b44f7af)
        QM_MD5_STEP(QM_F, c, d, a, b, 10, 17, 0xffff5bb1)
        QM_MD5_STEP(QM_F, b, c, d, a, 11, 22, 0x895cd7be)
        QM_MD5_STEP(QM_F, a, b, c, d, 12, 7, 0x6b901122)
        QM_MD5_STEP(QM_F, d, a, b, c, 13, 12, 0xfd987193)
        QM_MD5_STEP(QM_F, c, d, a, b, 14, 17, 0xa679438e)
        QM_MD5_STEP(QM_F, b, c, d, a, 15, 22, 0x49b40821)

        QM_MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562)
        QM_MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340)
        QM_MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51)
        QM_MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa)
        QM_MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105d)
        QM_MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453)
        QM_MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681)
        QM_MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8)
        QM_MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6)
        QM_MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6)
        QM_MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87)
        QM_MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14ed)
        QM_MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905)
        QM_MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8)
        QM_MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9)
        QM_MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a)

        QM_MD5_STEP(QM_H, a, b, c, d, 5, 4, 0xfffa3942)
        QM_MD5_STEP(QM_H, d, a, b, c, 8, 11, 0x8771f681)
        QM_MD5_STEP(QM_H, c, d, a, b, 11, 16, 0x6d9d6122)
        QM_MD5_STEP(QM_H, b, c, d, a, 14, 23, 0xfde5380c)
        QM_MD5_STEP(QM_H, a, b, c, d, 1, 4, 0xa4beea44)
        QM_MD5_STEP(QM_H, d, a, b, c, 4, 11, 0x4bdecfa9)
        QM_MD5_STEP(QM_H, c, d, a, b, 7, 16, 0xf6bb4b60)
        QM_MD5_STEP(QM_H, b, c, d, a, 10, 23, 0xbebfbc70)
        QM_MD5_STEP(QM_H, a, b, c, d, 13, 4, 0x289b7ec6)
        QM_MD5_STEP(QM_H, d, a, b, c, 0, 11, 0xeaa127fa)
        QM_MD5_STEP(QM_H, c, d, a, b, 3, 16, 0xd4ef3085)
        QM_MD5_STEP(QM_H, b, c, d, a, 6, 23, 0x04881d05)
        QM_MD5_STEP(QM_H, a, b, c, d, 9, 4, 0xd9d4d039)
        QM_MD5_STEP(QM_H, d, a, b, c, 12, 11, 0xe6db99e5)
        QM_MD5_STEP(QM_H, c, d, a, b, 15, 16, 0x1fa27cf8)
        QM_MD5_STEP(QM_H, b, c, d, a, 2, 23, 0xc4ac5665)

        QM_MD5_STEP(QM_I, a, b, c, d, 0, 6, 0xf4292244)
        QM_MD5_STEP(QM_I, d, a, b, c, 7, 10, 0x432aff97)
        QM_MD5_STEP(QM_I, c, d, a, b, 14, 15, 0xab9423a7)
        QM_MD5_STEP(QM_I, b, c, d, a, 5, 21, 0xfc93a039)
        QM_MD5_STEP(QM_I, a, b, c, d, 12, 6, 0x655b59c3)
        QM_MD5_STEP(QM_I, d, a, b, c, 3, 10, 0x8f0ccc92)
        QM_MD5_STEP(QM_I, c, d, a, b, 10, 15, 0xffeff47d)
        QM_MD5_STEP(QM_I, b, c, d, a, 1, 21, 0x85845dd1)
        QM_MD5_STEP(QM_I, a, b, c, d, 8, 6, 0x6fa87e4f)
        QM_MD5_STEP(QM_I, d, a, b, c, 15, 10, 0xfe2ce6e0)
        QM_MD5_STEP(QM_I, c, d, a, b, 6, 15, 0xa3014314)
        QM_MD5_STEP(QM_I, b, c, d, a, 13, 21, 0x4e0811a1)
        QM_MD5_STEP(QM_I, a, b, c, d, 4, 6, 0xf7537e82)
        QM_MD5_STEP(QM_I, d, a, b, c, 11, 10, 0xbd3af235)
        QM_MD5_STEP(QM_I, c, d, a, b, 2, 15, 0x2ad7d2bb)
        QM_MD5_STEP(QM_I, b, c, d, a, 9, 21, 0xeb86d391)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef QM_MD5_STEP
#undef QM_F
#undef QM_MD5_STEP_G
#undef QM_H
#undef QM_I

} // namespace

void MD5Init(MD5Context& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    // Zero also marks the buffer as empty, so its bytes need no clearing.
    context.bitCount = 0;
}

void MD5Update(MD5Context& context, const void* data, size_t length) {
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // Bytes waiting in the buffer, read before the count grows: after 100 bytes the bit count is
    // 800 and 36 bytes are waiting.
    size_t used = static_cast<size_t>((context.bitCount >> 3) & 63);
    context.bitCount += static_cast<uint64_t>(length) << 3;
    if (used > 0) {
        // Takes what the block still lacks or all the input, whichever is less. With 36 waiting,
        // 10 more bytes are only stored, while 50 more give up 28 to fill the block and leave 22
        // for the code below.
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(context.buffer + used, input, take);
        input += take;
        length -= take;
        if (used + take < 64)
            return;
        Transform(context.state, context.buffer, 1);
    }
    // Whole blocks are hashed straight from the caller's memory, without passing through the
    // buffer.
    Transform(context.state, input, length / 64);
    input += length / 64 * 64;
    // The buffer is empty at this point, so the rest of the input goes to its start.
    std::memcpy(context.buffer, input, length % 64);
}

std::array<uint8_t, 16> MD5Final(MD5Context& context) {
    // The length is saved, lowest byte first, before the padding goes through MD5Update, which
    // would count it as message.
    uint8_t bits[8];
    for (int i = 0; i < 8; ++i)
        bits[i] = static_cast<uint8_t>(context.bitCount >> (8 * i));
    size_t used = static_cast<size_t>((context.bitCount >> 3) & 63);
    static const uint8_t padding[64] = {0x80};
    // Pads to 56 bytes modulo 64, with at least the 0x80 byte: 3 waiting bytes take 53 more, 55
    // take 1, and 56 take 64, the most there can be.
    MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    // These eight bytes complete the last block, so MD5Update transforms it and the state is
    // final.
    MD5Update(context, bits, 8);
    std::array<uint8_t, 16> digest;
    // Each state word goes out lowest byte first, as the input words were read: 0x67452301 would
    // give 01 23 45 67.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[static_cast<size_t>(4 * i + j)] =
                static_cast<uint8_t>(context.state[i] >> (8 * j));
    return digest;
}

std::string DigestToHex(const std::array<uint8_t, 16>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        // The high half of the byte comes first, so 0xa5 becomes "a5".
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    return text;
}

// The length comes from the string's size, so zero bytes inside it are hashed like the others.
std::string Md5Hex(const std::string& bytes) {
    MD5Context context;
    MD5Init(context);
    MD5Update(context, bytes.data(), bytes.size());
    return DigestToHex(MD5Final(context));
}

} // namespace qm
