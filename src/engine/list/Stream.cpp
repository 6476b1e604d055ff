/*
 * Streams over memory, a growing string and an open file share one interface. ReadBuffer and
 * WriteBuffer turn a short count from the virtual Read or Write into an exception. GetSize and
 * Position rest on Seek alone, so each stream's Seek decides what they report.
 */
#include "engine/list/Stream.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

platform::SeekOrigin ToPlatform(TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::soBeginning:
        return platform::SeekOrigin::Begin;
    case TSeekOrigin::soCurrent:
        return platform::SeekOrigin::Current;
    case TSeekOrigin::soEnd:
        break;
    }
    return platform::SeekOrigin::End;
}

} // namespace

int64_t TStream::GetSize() {
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
    // A count of 0 never reaches Read, so it succeeds even on a stream that refuses reading.
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError();
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    const int64_t n = std::min<int64_t>(count, size_ - position_);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* /*buffer*/, int32_t /*count*/) {
    throw EWriteError();
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? position_
                                                            : size_;
    // Clamped to 0 and size_, so the rest that Read computes is never negative: 5 back from the
    // end of 3 bytes lands on 0.
    position_ = std::clamp<int64_t>(base + offset, 0, size_);
    return position_;
}

int32_t TStringStream::Read(void* /*buffer*/, int32_t /*count*/) {
    throw EReadError();
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
    text_.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
}

// The place asked for is ignored because Write only appends; GetSize and Position both give the
// length gathered so far.
int64_t TStringStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) {
    return static_cast<int64_t>(text_.size());
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
    char* p = static_cast<char*>(buffer);
    int32_t done = 0;
    // One read may bring less than asked, so it goes on until count is met or a read gives 0.
    while (done < count) {
        size_t got = file_.Read(p + done, static_cast<size_t>(count - done));
        if (got == 0)
            break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
    file_.Write(buffer, static_cast<size_t>(count));
    return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    return file_.Seek(offset, ToPlatform(origin));
}

} // namespace qm
