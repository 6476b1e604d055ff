// A read-only stream that decompresses a bzip2 source stream through libbz2.
#pragma once

#include "common/Errors.h"
#include "engine/list/Stream.h"

#include <functional>
#include <memory>

namespace qm {

// The library's result codes that a reader meets (its own header is kept
// out of ours).
inline constexpr int kBzSequenceError = -1; // a step asked for after the end of the stream
inline constexpr int kBzMemError = -3;
inline constexpr int kBzDataError = -4;      // a block or check value does not match
inline constexpr int kBzDataErrorMagic = -5; // no "BZh" and block size digit at the start
inline constexpr int kBzUnexpectedEof = -7;  // the data ends before the end-of-stream mark

class EBZip2Error : public Exception {
public:
    using Exception::Exception;
};

class EBZDecompressionError : public EBZip2Error {
public:
    // "error %d" for the library's result code.
    explicit EBZDecompressionError(int code)
        : EBZip2Error("error " + std::to_string(code)), code_(code) {}
    // "Invalid stream operation" and the like: no code.
    explicit EBZDecompressionError(const std::string& message) : EBZip2Error(message) {}
    int Code() const { return code_; }

private:
    int code_ = 0;
};

class TCustomBZip2Stream : public TStream {
public:
    using TProgressEvent = std::function<void(TCustomBZip2Stream& sender)>;

    static constexpr int32_t kInputBufferSize = 65536;

    // Fired after every decompression step.
    TProgressEvent OnProgress;

    ~TCustomBZip2Stream() override;

protected:
    explicit TCustomBZip2Stream(TStream& source);
    void Progress();

    // The library's record, kept out of this header: the library's own
    // header brings the whole Windows API with it there.
    struct LibraryRecord;

    TStream& source_;
    int64_t sourcePosition_;
    std::unique_ptr<LibraryRecord> library_;
    std::unique_ptr<char[]> input_;
};

class TBZDecompressionStream : public TCustomBZip2Stream {
public:
    // Raises EBZDecompressionError when the library cannot start.
    explicit TBZDecompressionStream(TStream& source);
    ~TBZDecompressionStream() override;

    // Delivers `count` bytes, or fewer at the end of the compressed data.
    // Raises EBZDecompressionError "error %d" for data the library refuses,
    // including bytes after the end-of-stream mark (-1), and "error -7" when
    // the source ends before that mark: a cut-off file is never passed off
    // as complete.
    int32_t Read(void* buffer, int32_t count) override;
    // Always raises "Invalid stream operation".
    int32_t Write(const void* buffer, int32_t count) override;
    // 0 from the beginning restarts; forward skips read and discard; anything
    // else raises "Invalid stream operation". Returns the bytes delivered.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    void StartDecompressor();
    int64_t Delivered() const;
    void Skip(int64_t count);

    bool streamEnded_ = false;
};

} // namespace qm
