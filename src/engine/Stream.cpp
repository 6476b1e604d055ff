#include "engine/Stream.h"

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
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError();
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
    char* p = static_cast<char*>(buffer);
    int32_t done = 0;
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
