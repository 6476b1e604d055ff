#include "engine/delivery/ZstdUnpack.h"

#include "engine/delivery/DiskSpace.h"
#include "engine/delivery/Failure.h"
#include "engine/delivery/Unpack.h"
#include "engine/list/ListEntry.h"
#include "platform/Files.h"

#define ZSTD_STATIC_LINKING_ONLY // the frame header and the stable output buffer
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <vector>

namespace qm {

namespace {

struct DContext {
    DContext() : d(ZSTD_createDCtx()) {
        if (!d)
            throw EZstdData("out of memory while unpacking");
    }
    ~DContext() { ZSTD_freeDCtx(d); }
    DContext(const DContext&) = delete;
    DContext& operator=(const DContext&) = delete;
    ZSTD_DCtx* d;
};

std::string ErrorText(size_t code, std::string_view head, bool patch) {
    switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_prefix_unknown:
        return "not zstd data: " + LooksLike(head);
    case ZSTD_error_frameParameter_windowTooLarge:
        return "the zstd frame asks for a window larger than the file it makes";
    case ZSTD_error_dstSize_tooSmall:
        return "damaged compressed data: it makes more than its frame announces";
    case ZSTD_error_dictionary_wrong:
        return "the patch was made from another base";
    case ZSTD_error_corruption_detected:
    case ZSTD_error_checksum_wrong:
        return patch ? "damaged compressed data, or a patch made from another base"
                     : "damaged compressed data: a block or the check value does not match";
    case ZSTD_error_memory_allocation:
        return "out of memory while unpacking";
    default:
        return std::string("the zstd library failed (") + ZSTD_getErrorName(code) + ")";
    }
}

} // namespace

int WindowLogCovering(uint64_t bytes) {
    int n = 0;
    while (n < 63 && (uint64_t{1} << n) < bytes)
        ++n;
    return std::clamp(n + 1, ZSTD_WINDOWLOG_MIN, 31);
}

std::unique_ptr<platform::ReplacementFile>
UnpackZstdIntoReplacement(const ZstdUnpacking& job, ContentValidator& validator,
                          FunctionRef<void(int64_t consumed)> onStep) {
    const bool patch = !job.base.empty();
    platform::File compressed = OpenCompressed(job.compressed);
    std::vector<char> input(ZSTD_DStreamInSize());
    size_t held = compressed.Read(input.data(), input.size());
    const std::string head(input.data(), std::min<size_t>(held, 256));

    // What the frame says it makes, judged before a byte is written.
    ZSTD_frameHeader header{};
    const size_t got = ZSTD_getFrameHeader(&header, input.data(), held);
    if (ZSTD_isError(got))
        throw EZstdData(ErrorText(got, head, patch));
    if (got != 0)
        throw EZstdData(held == 0 ? "not zstd data: the body is empty"
                                  : "cut short: the zstd data ends inside its frame header");
    if (header.frameType != ZSTD_frame)
        throw EZstdData("not zstd data: " + LooksLike(head));
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
        header.frameContentSize == ZSTD_CONTENTSIZE_ERROR)
        throw EZstdData("the zstd frame does not say how large the file it makes is");
    const uint64_t announced = header.frameContentSize;
    const uint64_t limit = static_cast<uint64_t>(job.maxOutput);
    if (job.maxOutput >= 0 && announced > limit)
        throw EZstdData("the zstd frame announces " + std::to_string(announced) +
                        " bytes, more than the " + std::to_string(limit) + " it may make");
    const std::string folder = FolderOf(job.target);
    RequireFreeSpace(folder, static_cast<int64_t>(announced));

    platform::File baseFile;
    platform::MappedFile base;
    if (patch) {
        baseFile = OpenCompressed(job.base);
        if (baseFile.Size() > kLargestPatchedFile)
            throw EZstdData("the file to patch is larger than a patch may start from");
        base = platform::MappedFile::ReadOnly(baseFile);
    }

    DContext context;
    // The window reaches over the base and the new file, no further.
    const int windowLog = WindowLogCovering(announced + base.Size());
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context.d, ZSTD_d_windowLogMax, windowLog)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context.d, ZSTD_d_stableOutBuffer, 1)) ||
        (patch && ZSTD_isError(ZSTD_DCtx_refPrefix(context.d, base.Data(), base.Size()))))
        throw EZstdData("the zstd library refused its settings");

    auto target = std::make_unique<platform::ReplacementFile>(job.target);
    {
        platform::MappedFile output =
            platform::MappedFile::Writable(target->Stream(), static_cast<int64_t>(announced));
        // The output buffer stays the same from the first call to the last:
        // the decoder then takes its window from it and keeps no copy.
        ZSTD_outBuffer out{output.Data(), output.Size(), 0};
        size_t fed = 0;
        size_t pending = 1; // what the decoder still wants; 0 once the frame is whole
        int64_t consumed = 0;
        while (held > 0) {
            ZSTD_inBuffer in{input.data(), held, 0};
            while (in.pos < in.size) {
                if (pending == 0)
                    throw EZstdData("more data follows the end of the zstd frame");
                pending = ZSTD_decompressStream(context.d, &out, &in);
                if (ZSTD_isError(pending))
                    throw EZstdData(ErrorText(pending, head, patch));
                if (out.pos > fed) // an empty file has no buffer at all
                    validator.Feed(static_cast<const uint8_t*>(out.dst) + fed, out.pos - fed);
                fed = out.pos;
            }
            consumed += static_cast<int64_t>(held);
            onStep(consumed);
            held = compressed.Read(input.data(), input.size());
        }
        if (pending != 0)
            throw EZstdData("cut short: the zstd data ends before its frame does");
        if (out.pos != announced)
            throw EZstdData("damaged compressed data: it makes less than its frame announces");
    }
    // Like an unpacked bzip2 copy: a crash before the next check shows as a
    // stale file there, so the content is not forced to disk here.
    target->Seal(/*durable=*/false);
    return target;
}

} // namespace qm
