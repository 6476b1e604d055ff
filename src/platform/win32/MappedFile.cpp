#include "platform/Files.h"

#include <utility>
#include <vector>
#include <windows.h>

namespace qm::platform {

namespace {
constexpr size_t kPiece = 4 * 1024 * 1024;
} // namespace

std::optional<MappedFile> MappedFile::Open(const std::string& path) {
    HANDLE handle =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    File file(reinterpret_cast<intptr_t>(handle), path);
    DWORD high = 0;
    const DWORD low = ::GetFileSize(handle, &high);
    const uint64_t size = static_cast<uint64_t>(high) << 32 | low;
    if (size == 0 || (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR))
        return std::nullopt;
    const uint8_t* data = nullptr;
    if (HANDLE mapping = ::CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
        data = static_cast<const uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        ::CloseHandle(mapping); // the view keeps the mapping alive
    }
    return MappedFile(std::move(file), data, static_cast<size_t>(size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : file_(std::move(other.file_)), data_(std::exchange(other.data_, nullptr)),
      size_(other.size_) {}

MappedFile::~MappedFile() {
    if (data_)
        ::UnmapViewOfFile(data_);
}

bool MappedFile::Feed(Consumer consume) {
    if (data_) {
        for (size_t done = 0; done < size_;) {
            const size_t piece = size_ - done < kPiece ? size_ - done : kPiece;
            consume(data_ + done, piece);
            // Pages already digested leave the working set.
            ::VirtualUnlock(const_cast<uint8_t*>(data_) + done, piece);
            done += piece;
        }
        return true;
    }
    std::vector<uint8_t> buffer(256 * 1024);
    try {
        while (size_t got = file_.Read(buffer.data(), buffer.size()))
            consume(buffer.data(), got);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace qm::platform
