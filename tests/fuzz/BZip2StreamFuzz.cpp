// Arbitrary bytes as a downloaded .bz2, straight from memory: the
// decompressing stream either delivers data or raises its error; it never
// crashes, hangs or overruns.
#include "engine/list/BZip2Stream.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::TMemoryStream source(data, static_cast<int64_t>(size));
    try {
        qm::TBZDecompressionStream stream(source);
        static std::vector<char> buffer(65536);
        size_t total = 0;
        while (int32_t got = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) {
            total += static_cast<size_t>(got);
            if (total > (256u << 10))
                break; // a bomb: enough has been shown
        }
    } catch (const qm::EBZip2Error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
