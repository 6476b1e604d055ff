// MD5 (RFC 1321), the digest the update list's entries carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qm {

struct MD5Context {
    uint32_t state[4];
    uint64_t bitCount;
    uint8_t buffer[64];
};

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const void* data, size_t length);
std::array<uint8_t, 16> MD5Final(MD5Context& context);

// 32 lower-case hexadecimal digits, digest byte 0 first.
std::string DigestToHex(const std::array<uint8_t, 16>& digest);

// The MD5 of bytes in memory, as text.
std::string Md5Hex(const std::string& bytes);

} // namespace qm
