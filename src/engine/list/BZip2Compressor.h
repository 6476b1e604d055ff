// Compressing with libbz2, for the publisher: the counterpart of the
// decompressing stream, with the library's state owned and ended by the
// object whatever happens.
#pragma once

#include "common/FunctionRef.h"

#include <cstddef>
#include <memory>
#include <string>

namespace qm {

class BZip2Compressor {
public:
    // `level` 1 to 9; raises EBZip2Error when the library cannot start.
    explicit BZip2Compressor(int level = 9);
    ~BZip2Compressor();
    BZip2Compressor(const BZip2Compressor&) = delete;
    BZip2Compressor& operator=(const BZip2Compressor&) = delete;

    using Output = FunctionRef<void(const char* data, size_t count)>;
    // Compresses `count` bytes, handing what comes out to `output`.
    void Add(const char* data, size_t count, Output output);
    // Ends the stream; the compressor is spent afterwards.
    void Finish(Output output);

    // A whole text at once.
    static std::string Compress(const std::string& text, int level = 9);

private:
    void Run(int action, Output output);

    struct LibraryRecord;
    std::unique_ptr<LibraryRecord> library_;
    std::unique_ptr<char[]> out_;
};

} // namespace qm
