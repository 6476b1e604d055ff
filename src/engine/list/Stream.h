// A minimal stream abstraction: what the decompressing stream reads from and
// the unpacking writes to.
#pragma once

#include "common/Errors.h"
#include "platform/Files.h"

#include <cstdint>
#include <string>

namespace qm {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class EReadError : public Exception {
public:
    EReadError() : Exception("Stream read error") {}
};

class EWriteError : public Exception {
public:
    EWriteError() : Exception("Stream write error") {}
};

class TStream {
public:
    virtual ~TStream() = default;

    // Seeks to the end and back, so a stream that cannot seek from its end
    // has no size.
    virtual int64_t GetSize();
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    // Exactly `count` bytes, or EReadError / EWriteError.
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
};

// A read-only stream over bytes in memory; the caller keeps them alive.
class TMemoryStream : public TStream {
public:
    TMemoryStream(const void* data, int64_t size)
        : data_(static_cast<const char*>(data)), size_(size) {}
    int32_t Read(void* buffer, int32_t count) override;
    // Raises EWriteError: the bytes are not the stream's own.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    const char* data_;
    int64_t size_;
    int64_t position_ = 0;
};

// A stream that gathers what is written to it in memory.
class TStringStream : public TStream {
public:
    // Raises EReadError: it is written to only.
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// A stream over an open file of the platform; the caller owns the file.
class TFileStream : public TStream {
public:
    explicit TFileStream(platform::File& file) : file_(file) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    platform::File& file_;
};

} // namespace qm
