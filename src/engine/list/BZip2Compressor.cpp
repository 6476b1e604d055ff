/*
 * Turns bytes into a bzip2 stream through libbz2: Add and Finish only set the input, Run drives
 * the library and hands over what comes out, and Finish has to be the last call.
 */
#include "engine/list/BZip2Compressor.h"

#include "engine/list/BZip2Stream.h"

#include <bzlib.h>

namespace qm {

namespace {

constexpr size_t kOutputSize = 1 << 20;

} // namespace

struct BZip2Compressor::LibraryRecord {
    bz_stream stream{};
};

BZip2Compressor::BZip2Compressor(int level)
    : library_(std::make_unique<LibraryRecord>()), out_(new char[kOutputSize]) {
    // The zeros ask for no printed output and the default work factor. A throw here skips the
    // destructor, so BZ2_bzCompressEnd is not called.
    if (const int rc = BZ2_bzCompressInit(&library_->stream, level, 0, 0); rc != BZ_OK)
        throw EBZip2Error("Compression Error " + std::to_string(rc));
}

BZip2Compressor::~BZip2Compressor() {
    BZ2_bzCompressEnd(&library_->stream);
}

void BZip2Compressor::Add(const char* data, size_t count, Output output) {
    library_->stream.next_in = const_cast<char*>(data);
    library_->stream.avail_in = static_cast<unsigned>(count);
    Run(BZ_RUN, output);
}

void BZip2Compressor::Finish(Output output) {
    library_->stream.next_in = nullptr;
    library_->stream.avail_in = 0;
    Run(BZ_FINISH, output);
}

void BZip2Compressor::Run(int action, Output output) {
    bz_stream& s = library_->stream;
    for (bool ended = false; !ended;) {
        s.next_out = out_.get();
        s.avail_out = static_cast<unsigned>(kOutputSize);
        const int rc = BZ2_bzCompress(&s, action);
        if (rc < 0)
            throw EBZip2Error("Compression Error " + std::to_string(rc));
        // The callback must use or copy the bytes before it returns: the next round writes over
        // the same buffer.
        if (const size_t produced = kOutputSize - s.avail_out; produced > 0)
            output(out_.get(), produced);
        // BZ_RUN is done once its input is taken, though output may still wait inside the library;
        // BZ_FINISH repeats until the end mark is out.
        ended = action == BZ_FINISH ? rc == BZ_STREAM_END : s.avail_in == 0;
    }
}

std::string BZip2Compressor::Compress(const std::string& text, int level) {
    std::string packed;
    BZip2Compressor compressor(level);
    auto append = [&](const char* data, size_t count) { packed.append(data, count); };
    compressor.Add(text.data(), text.size(), append);
    compressor.Finish(append);
    return packed;
}

} // namespace qm
