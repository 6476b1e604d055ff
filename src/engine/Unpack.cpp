#include "engine/BZip2Stream.h"
#include "engine/UpdateThread.h"

#include "platform/Files.h"

#include <memory>
#include <vector>

namespace qm {

namespace {

constexpr int32_t kCopyBufferSize = 65536;

// Closes the compressed file and then deletes it, on every way out.
class ConsumedFile {
public:
    ConsumedFile(platform::File& file, std::string path) : file_(file), path_(std::move(path)) {}
    ~ConsumedFile() {
        file_ = platform::File();
        platform::DeleteFileIfExists(path_);
    }

private:
    platform::File& file_;
    std::string path_;
};

} // namespace

void GFilesThread::UnpackFile(const std::string& compressedPath, const std::string& targetPath) {
    platform::File compressed =
        platform::File::Open(compressedPath, platform::Access::Read, platform::Share::Read,
                             platform::Disposition::OpenExisting);
    ConsumedFile consumed(compressed, compressedPath);
    platform::ReplacementFile target(targetPath);
    TFileStream source(compressed);
    TFileStream output(target.Stream());
    UnpackStream(source, output);
    // A client file that a crash leaves behind is found stale by its digest
    // at the next check, so the content need not be forced to disk here.
    target.Commit(/*durable=*/false);
}

void GFilesThread::UnpackStream(TStream& source, TStream& target) {
    UnpackSource = &source;
    GaugeValue = source.GetSize();
    GaugeSel = kFileGauge;
    SetGaugeMax();
    std::unique_ptr<TBZDecompressionStream> decompressor;
    try {
        decompressor = std::make_unique<TBZDecompressionStream>(source);
    } catch (...) {
        UnpackSource = nullptr;
        throw;
    }
    auto reset = [&] {
        decompressor.reset();
        UnpackSource = nullptr;
        GaugeValue = 0;
        SetFileProgress();
    };
    try {
        decompressor->OnProgress = [this](TCustomBZip2Stream& sender) { UnpackProgress(sender); };
        std::vector<char> buffer(kCopyBufferSize);
        while (int32_t got = decompressor->Read(buffer.data(), kCopyBufferSize))
            target.WriteBuffer(buffer.data(), got);
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

void GFilesThread::UnpackProgress(TCustomBZip2Stream& /*sender*/) {
    GaugeValue = UnpackSource->Position();
    SetFileProgress();
}

} // namespace qm
