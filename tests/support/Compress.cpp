#include "support/Compress.h"

#include <bzlib.h>
#include <random>
#include <stdexcept>

namespace qm::test {

std::string Bzip2(const std::string& data, int level) {
    std::string out(data.size() + data.size() / 100 + 1024, '\0');
    unsigned length = static_cast<unsigned>(out.size());
    int rc = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                      static_cast<unsigned>(data.size()), level, 0, 0);
    if (rc != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    out.resize(length);
    return out;
}

std::string RandomBytes(size_t size, unsigned seed) {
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
    damaged[damaged.size() / 2] ^= 0x55;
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
