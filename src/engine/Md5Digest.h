// MD5 (RFC 1321) and the file digest that the update list's entries carry.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// The MD5 of the file's whole content. Never fails: a file that is missing,
// cannot be read or is empty gives the digest of empty content.
std::string FileDigestHex(const std::string& path);
// The same, giving up (nothing) soon after `cancel` is set.
std::optional<std::string> FileDigestHex(const std::string& path, const std::atomic<bool>& cancel);
// The digests asked for of a file read once, as text (those not asked for
// stay empty); nothing when cancelled. A file that is missing or cannot be
// read counts as empty, as for FileDigestHex.
struct FileDigests {
    std::string md5;
    std::string sha256;
};
std::optional<FileDigests> FileDigestsOf(const std::string& path, bool md5, bool sha256,
                                         const std::atomic<bool>& cancel);

} // namespace qm
