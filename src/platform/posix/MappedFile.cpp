#include "platform/Files.h"

#include <csetjmp>
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace qm::platform {

namespace {

// Pages already consumed are handed back in pieces of this size, so that
// digesting a large file keeps a small resident set.
constexpr size_t kPiece = 4 * 1024 * 1024;

// A mapped file that another process cuts short raises SIGBUS on the first
// access beyond its new end. The thread that is feeding such a file jumps
// back to Feed instead of dying; any other SIGBUS keeps its usual effect.
thread_local sigjmp_buf* tlsFeedJump = nullptr;
struct sigaction previousBusAction;

void OnBusError(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = tlsFeedJump)
        siglongjmp(*jump, 1);
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    ::sigaction(SIGBUS, &previousBusAction, nullptr);
    ::raise(SIGBUS);
}

void InstallBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
}

} // namespace

const uint8_t* MappedFile::Map(const File& file, size_t size) noexcept {
    void* data =
        ::mmap(nullptr, size, PROT_READ, MAP_SHARED, static_cast<int>(file.NativeHandle()), 0);
    if (data == MAP_FAILED)
        return nullptr;
    ::madvise(data, size, MADV_SEQUENTIAL);
    return static_cast<const uint8_t*>(data);
}

void MappedFile::Unmap(const uint8_t* data, size_t size) noexcept {
    ::munmap(const_cast<uint8_t*>(data), size);
}

bool MappedFile::FeedMapped(const uint8_t* data, size_t size, Consumer consume) {
    InstallBusHandler();
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        tlsFeedJump = nullptr;
        return false;
    }
    tlsFeedJump = &jump;
    for (size_t done = 0; done < size;) {
        const size_t piece = size - done < kPiece ? size - done : kPiece;
        try {
            consume(data + done, piece);
        } catch (...) {
            tlsFeedJump = nullptr; // the consumer gave up: no jump back here any more
            throw;
        }
        done += piece;
        // Whole pages behind the read position only.
        const size_t releaseEnd = done == size ? done : done / page * page;
        const size_t releaseStart = (done - piece) / page * page;
        if (releaseEnd > releaseStart)
            ::madvise(const_cast<uint8_t*>(data) + releaseStart, releaseEnd - releaseStart,
                      MADV_DONTNEED);
    }
    tlsFeedJump = nullptr;
    return true;
}

} // namespace qm::platform
