#include "engine/Unpack.h"

#include "engine/BZip2Stream.h"
#include "engine/DiskSpace.h"
#include "engine/Failure.h"
#include "engine/Stream.h"
#include "platform/Files.h"

#include <algorithm>
#include <vector>

namespace qm {

namespace {

constexpr int32_t kCopyBufferSize = 65536;

} // namespace

UnpackLimits LimitsFor(int64_t compressedSize, const std::string& folder) {
    UnpackLimits limits;
    limits.maxOutput = std::max(compressedSize * kExpansionLimit, kExpansionFloor);
    limits.diskFolder = folder;
    return limits;
}

int64_t DecompressInto(TStream& source, TStream& target, ContentValidator& validator,
                       const UnpackLimits& limits, FunctionRef<void(TCustomBZip2Stream&)> onStep) {
    TBZDecompressionStream decompressor(source);
    decompressor.OnProgress = [&](TCustomBZip2Stream& sender) { onStep(sender); };
    DiskSpaceWatch disk(limits.diskFolder);
    int64_t written = 0;
    std::vector<char> buffer(kCopyBufferSize);
    while (int32_t got = decompressor.Read(buffer.data(), kCopyBufferSize)) {
        written += got;
        if (limits.maxOutput >= 0 && written > limits.maxOutput)
            throw EFailure(MakeFailure(
                FailureKind::NotUnpacked,
                "the unpacked file grew past " + std::to_string(limits.maxOutput) + " bytes, " +
                    std::to_string(kExpansionLimit) + " times its compressed size"));
        disk.Grew(written);
        validator.Feed(buffer.data(), static_cast<size_t>(got));
        target.WriteBuffer(buffer.data(), got);
    }
    return written;
}

platform::File OpenCompressed(const std::string& path) {
    return platform::File::Open(path, platform::Access::Read, platform::Share::Read,
                                platform::Disposition::OpenExisting);
}

std::unique_ptr<platform::ReplacementFile>
UnpackIntoReplacement(platform::File& compressed, const std::string& targetPath,
                      FunctionRef<void(TStream& source, TStream& target)> copy) {
    auto target = std::make_unique<platform::ReplacementFile>(targetPath);
    TFileStream source(compressed);
    TFileStream output(target->Stream());
    copy(source, output);
    // A client file that a crash leaves behind is found stale by its digest
    // at the next check, so the content need not be forced to disk here.
    target->Seal(/*durable=*/false);
    return target;
}

} // namespace qm
