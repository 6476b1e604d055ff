#include "engine/UpdateThread.h"

#include "engine/Fetch.h"
#include "platform/Files.h"
#include "platform/Http.h"

#include <array>
#include <cstring>

namespace qm {

namespace {

constexpr size_t kReadSize = 1024;

// The body arrives 1 KiB at a time; handing each piece to the system on its
// own would cost a system call per KiB, so pieces are gathered here and
// written in larger blocks. A failed write still raises within the loop.
class BlockWriter {
public:
    explicit BlockWriter(platform::File& file) : file_(file) {}
    void Write(const char* data, size_t count) {
        if (used_ + count > block_.size())
            Flush();
        std::memcpy(block_.data() + used_, data, count);
        used_ += count;
    }
    void Flush() {
        file_.Write(block_.data(), used_);
        used_ = 0;
    }

private:
    platform::File& file_;
    std::array<char, 64 * 1024> block_;
    size_t used_ = 0;
};

} // namespace

// One try. The body goes to a new file that takes the local file's place
// only once the whole body is in: a cut transfer or a failed write never
// leaves part of one behind. On the last try a server error's page is
// stored like any other body, as the download always has.
GFilesThread::DownloadTry GFilesThread::DownloadOnce(const std::string& url,
                                                     const std::string& localPath, bool progress,
                                                     bool lastTry) {
    if (!session_) {
        session_ = std::make_unique<platform::InternetSession>(kAgent);
        session_->CancelWhen(*cancel_);
    }
    std::unique_ptr<platform::UrlHandle> request = session_->OpenUrl(url);
    if (!request)
        return {false, session_->LastFailure()};
    platform::DeleteUrlCacheEntry(url);
    if (request->Status() >= 500 && !lastTry)
        return {false, "the server answered HTTP " + std::to_string(request->Status())};
    platform::ReplacementFile local(localPath);
    BlockWriter writer(local.Stream());
    std::array<char, kReadSize> buffer;
    GaugeValue = 0;
    size_t count;
    do {
        ThrowIfCancelled();
        count = request->Read(buffer.data(), buffer.size());
        writer.Write(buffer.data(), count);
        if (progress) {
            GaugeValue += static_cast<int64_t>(count);
            SetFileProgress();
        }
    } while (count > 0);
    writer.Flush();
    if (!request->Complete())
        return {false, request->Failure()};
    local.Commit(/*durable=*/false);
    return {true, ""};
}

bool GFilesThread::DownloadFile(const std::string& url, const std::string& localPath,
                                bool progress) {
    GaugeValue = 0;
    DownloadTry tried{false, ""};
    for (int attempt = 1; attempt <= kFetchAttempts && !tried.stored; ++attempt) {
        if (attempt > 1)
            PauseUnlessCancelled(RetryPauseMs(attempt - 1), *cancel_);
        ThrowIfCancelled();
        tried = DownloadOnce(url, localPath, progress, attempt == kFetchAttempts);
    }
    lastDownloadFailure_ = tried.stored ? "" : tried.reason;
    GaugeValue = 0;
    SetFileProgress();
    return tried.stored;
}

} // namespace qm
