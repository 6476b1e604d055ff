/*
 * Decompresses bzip2 data on demand: Read pulls compressed pieces from the source into an input
 * buffer and lets libbz2 write straight into the caller's memory. Forward seeks are reads whose
 * bytes are thrown away, and a seek to 0 ends the library's state and starts a new one. The source
 * is borrowed, so it has to outlive the stream, and its position is remembered between reads in
 * case other code moves it.
 */
#include "engine/list/BZip2Stream.h"

#include <bzlib.h>

#include <cstdlib>
#include <new>

namespace qm {

static_assert(kBzSequenceError == BZ_SEQUENCE_ERROR && kBzMemError == BZ_MEM_ERROR &&
              kBzDataError == BZ_DATA_ERROR && kBzDataErrorMagic == BZ_DATA_ERROR_MAGIC &&
              kBzUnexpectedEof == BZ_UNEXPECTED_EOF);

namespace {

// Both factors are widened first, so the product is not computed in int. libbz2 reports a null
// result as BZ_MEM_ERROR.
void* BZAlloc(void* /*opaque*/, int items, int size) {
    return std::malloc(static_cast<size_t>(items) * static_cast<size_t>(size));
}

void BZFree(void* /*opaque*/, void* block) {
    std::free(block);
}

// Lack of memory leaves as std::bad_alloc, so a handler for EBZDecompressionError does not see it.
[[noreturn]] void RaiseLibraryError(int result) {
    if (result == BZ_MEM_ERROR)
        throw std::bad_alloc();
    throw EBZDecompressionError(result);
}

[[noreturn]] void RaiseInvalidOperation() {
    throw EBZDecompressionError("Invalid stream operation");
}

constexpr int32_t kSkipPiece = 4096;

} // namespace

struct TCustomBZip2Stream::LibraryRecord {
    bz_stream record{};
};

TCustomBZip2Stream::~TCustomBZip2Stream() = default;

TCustomBZip2Stream::TCustomBZip2Stream(TStream& source)
    : source_(source), sourcePosition_(source.Position()),
      library_(std::make_unique<LibraryRecord>()),
      input_(std::make_unique<char[]>(kInputBufferSize)) {
    bz_stream& record_ = library_->record;
    record_.bzalloc = BZAlloc;
    record_.bzfree = BZFree;
    record_.opaque = nullptr;
    record_.next_in = input_.get();
    // No input yet: the first Read that wants bytes finds 0 here and fetches a piece.
    record_.avail_in = 0;
}

void TCustomBZip2Stream::Progress() {
    if (OnProgress)
        OnProgress(*this);
}

TBZDecompressionStream::TBZDecompressionStream(TStream& source) : TCustomBZip2Stream(source) {
    StartDecompressor();
}

TBZDecompressionStream::~TBZDecompressionStream() {
    bz_stream& record_ = library_->record;
    BZ2_bzDecompressEnd(&record_);
}

void TBZDecompressionStream::StartDecompressor() {
    bz_stream& record_ = library_->record;
    // verbosity 0: the library prints nothing; small 0: the faster decoder.
    int result = BZ2_bzDecompressInit(&record_, 0, 0);
    if (result < 0)
        RaiseLibraryError(result);
    streamEnded_ = false;
}

// libbz2 counts its output in two 32-bit halves: high 1 and low 5 make 4294967301. Starting the
// decompressor sets both to 0, so the count begins again after a restart.
int64_t TBZDecompressionStream::Delivered() const {
    bz_stream& record_ = library_->record;
    return static_cast<int64_t>(static_cast<uint64_t>(record_.total_out_hi32) << 32 |
                                record_.total_out_lo32);
}

int32_t TBZDecompressionStream::Read(void* buffer, int32_t count) {
    bz_stream& record_ = library_->record;
    record_.next_out = static_cast<char*>(buffer);
    record_.avail_out = static_cast<unsigned>(count);
    // Compared on entry only: an OnProgress handler that moves the source has to put it back, or
    // the next refill in the loop below reads from the wrong place.
    if (source_.Position() != sourcePosition_)
        source_.Seek(sourcePosition_, TSeekOrigin::soBeginning);
    while (record_.avail_out > 0) {
        if (record_.avail_in == 0) {
            int32_t got = source_.Read(input_.get(), kInputBufferSize);
            // An exhausted source is a normal end only after the end mark: if 100 bytes of a
            // requested 4096 were made by then, Read returns 100.
            if (got == 0) {
                if (!streamEnded_)
                    RaiseLibraryError(BZ_UNEXPECTED_EOF);
                return count - static_cast<int32_t>(record_.avail_out);
            }
            record_.next_in = input_.get();
            record_.avail_in = static_cast<unsigned>(got);
            sourcePosition_ = source_.Position();
        }
        int result = BZ2_bzDecompress(&record_);
        if (result < 0)
            RaiseLibraryError(result);
        // The mark does not leave the loop. While the request is unfilled, leftover input goes to
        // libbz2 again, which refuses it, and an empty buffer asks the source for more.
        if (result == BZ_STREAM_END)
            streamEnded_ = true;
        Progress();
    }
    return count;
}

int32_t TBZDecompressionStream::Write(const void* /*buffer*/, int32_t /*count*/) {
    RaiseInvalidOperation();
}

void TBZDecompressionStream::Skip(int64_t count) {
    char discard[kSkipPiece];
    // Skipping 10000 bytes reads two pieces of 4096, then 1808.
    for (; count >= kSkipPiece; count -= kSkipPiece)
        ReadBuffer(discard, kSkipPiece);
    ReadBuffer(discard, static_cast<int32_t>(count));
}

int64_t TBZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
    bz_stream& record_ = library_->record;
    if (offset == 0 && origin == TSeekOrigin::soBeginning) {
        int result = BZ2_bzDecompressEnd(&record_);
        if (result < 0)
            RaiseLibraryError(result);
        StartDecompressor();
        // Input still in the buffer belongs to the old position and must not reach the new
        // decompressor.
        record_.next_in = input_.get();
        record_.avail_in = 0;
        source_.Seek(0, TSeekOrigin::soBeginning);
        sourcePosition_ = 0;
        return 0;
    }
    if (offset >= 0 && origin == TSeekOrigin::soCurrent) {
        Skip(offset);
        return Delivered();
    }
    if (origin == TSeekOrigin::soBeginning && offset > Delivered()) {
        Skip(offset - Delivered());
        return Delivered();
    }
    RaiseInvalidOperation();
}

} // namespace qm

// Called by a libbz2 built without its own handler for internal failures.
extern "C" void bz_internal_error(int errcode) {
    throw qm::EBZip2Error("Compression Error " + std::to_string(errcode));
}
