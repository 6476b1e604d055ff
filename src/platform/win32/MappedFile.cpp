#include "platform/Files.h"

#include <windows.h>

namespace qm::platform {

namespace {

constexpr size_t kPiece = 4 * 1024 * 1024;

// The mapping object only lives until the view is made: the view keeps the
// mapping alive by itself.
class MappingObject {
public:
    explicit MappingObject(HANDLE file)
        : handle_(::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {}
    ~MappingObject() {
        if (handle_)
            ::CloseHandle(handle_);
    }
    MappingObject(const MappingObject&) = delete;
    MappingObject& operator=(const MappingObject&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

const uint8_t* MappedFile::Map(const File& file, size_t /*size*/) noexcept {
    MappingObject mapping(reinterpret_cast<HANDLE>(file.NativeHandle()));
    if (!mapping.Get())
        return nullptr;
    return static_cast<const uint8_t*>(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
}

void MappedFile::Unmap(const uint8_t* data, size_t /*size*/) noexcept {
    ::UnmapViewOfFile(data);
}

bool MappedFile::FeedMapped(const uint8_t* data, size_t size, Consumer consume) {
    for (size_t done = 0; done < size;) {
        const size_t piece = size - done < kPiece ? size - done : kPiece;
        consume(data + done, piece);
        // Pages already digested leave the working set.
        ::VirtualUnlock(const_cast<uint8_t*>(data) + done, piece);
        done += piece;
    }
    return true;
}

} // namespace qm::platform
