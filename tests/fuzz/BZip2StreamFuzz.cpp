// Arbitrary bytes as a downloaded .bz2: the decompressing stream either
// delivers data or raises its error; it never crashes, hangs or overruns.
#include "engine/BZip2Stream.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/qm-fuzz-bz2-" + std::to_string(::getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    qm::platform::File file =
        qm::platform::File::Open(path, qm::platform::Access::Read, qm::platform::Share::Read,
                                 qm::platform::Disposition::OpenExisting);
    qm::TFileStream source(file);
    try {
        qm::TBZDecompressionStream stream(source);
        std::vector<char> buffer(65536);
        size_t total = 0;
        while (int32_t got = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) {
            total += static_cast<size_t>(got);
            if (total > (64u << 20))
                break; // a bomb: enough has been shown
        }
    } catch (const qm::EBZip2Error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
