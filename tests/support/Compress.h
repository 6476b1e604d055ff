#pragma once

#include <string>

namespace qm::test {

// One bzip2 stream holding `data` (libbz2, level 9).
std::string Bzip2(const std::string& data);
// Bytes that compress badly (random) or well (text-like), deterministic.
std::string RandomBytes(size_t size, unsigned seed);
std::string TextLike(size_t size, unsigned seed);

} // namespace qm::test
