#include "engine/Unpack.h"

#include "engine/BZip2Stream.h"
#include "engine/Md5Digest.h"
#include "engine/UpdateThread.h"
#include "platform/Files.h"
#include "platform/Signatures.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

namespace {

constexpr int32_t kCopyBufferSize = 65536;
// The disk is asked for its free space after every this many bytes written.
constexpr int64_t kSpaceCheckInterval = 16ll * 1024 * 1024;

void CheckLimits(const UnpackLimits& limits, int64_t written, int64_t& nextSpaceCheck) {
    if (limits.maxOutput >= 0 && written > limits.maxOutput)
        throw EUnpackLimit("the unpacked file grew past " + std::to_string(limits.maxOutput) +
                           " bytes, " + std::to_string(kExpansionLimit) +
                           " times its compressed size");
    if (limits.diskFolder.empty() || written < nextSpaceCheck)
        return;
    nextSpaceCheck = written + kSpaceCheckInterval;
    const int64_t free = platform::FreeDiskSpace(limits.diskFolder);
    if (free >= 0 && free < kDiskMargin)
        throw EUnpackLimit("disk full: less than " + std::to_string(kDiskMargin / (1024 * 1024)) +
                           " MiB would be left free on the disk of " + limits.diskFolder);
}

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

UnpackLimits LimitsFor(int64_t compressedSize, const std::string& folder) {
    UnpackLimits limits;
    limits.maxOutput = std::max(compressedSize * kExpansionLimit, kExpansionFloor);
    limits.diskFolder = folder;
    return limits;
}

Unpacked DecompressInto(TStream& source, TStream& target, const UnpackLimits& limits,
                        FunctionRef<void(TCustomBZip2Stream&)> onStep) {
    TBZDecompressionStream decompressor(source);
    decompressor.OnProgress = [&](TCustomBZip2Stream& sender) { onStep(sender); };
    MD5Context digest;
    MD5Init(digest);
    std::optional<platform::Sha256> sha;
    if (limits.withSha256)
        sha.emplace();
    Unpacked result;
    int64_t nextSpaceCheck = 0;
    std::vector<char> buffer(kCopyBufferSize);
    while (int32_t got = decompressor.Read(buffer.data(), kCopyBufferSize)) {
        result.size += got;
        CheckLimits(limits, result.size, nextSpaceCheck);
        MD5Update(digest, buffer.data(), static_cast<size_t>(got));
        if (sha)
            sha->Update(buffer.data(), static_cast<size_t>(got));
        target.WriteBuffer(buffer.data(), got);
    }
    result.digest = DigestToHex(MD5Final(digest));
    if (sha)
        result.sha256 = sha->FinishHex();
    return result;
}

Unpacked GFilesThread::UnpackFile(const std::string& compressedPath, const std::string& targetPath,
                                  const UnpackLimits& limits) {
    platform::File compressed =
        platform::File::Open(compressedPath, platform::Access::Read, platform::Share::Read,
                             platform::Disposition::OpenExisting);
    ConsumedFile consumed(compressed, compressedPath);
    platform::ReplacementFile target(targetPath);
    TFileStream source(compressed);
    TFileStream output(target.Stream());
    const Unpacked unpacked = UnpackStream(source, output, limits);
    // A client file that a crash leaves behind is found stale by its digest
    // at the next check, so the content need not be forced to disk here.
    target.Commit(/*durable=*/false);
    return unpacked;
}

Unpacked GFilesThread::UnpackStream(TStream& source, TStream& target, const UnpackLimits& limits) {
    UnpackSource = &source;
    GaugeValue = source.GetSize();
    GaugeSel = kFileGauge;
    SetGaugeMax();
    struct Reset {
        GFilesThread& run;
        ~Reset() {
            run.UnpackSource = nullptr;
            run.GaugeValue = 0;
            try {
                run.SetFileProgress();
            } catch (const std::exception&) {
                // the error that ends the unpacking is the one to report
            }
        }
    } reset{*this};
    return DecompressInto(source, target, limits,
                          [this](TCustomBZip2Stream& sender) { UnpackProgress(sender); });
}

void GFilesThread::UnpackProgress(TCustomBZip2Stream& /*sender*/) {
    ThrowIfCancelled();
    GaugeValue = UnpackSource->Position();
    SetFileProgress();
}

} // namespace qm
