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
#include <utility>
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

// What the frame at the start of `data` says it makes; raises unless it is
// a zstd frame that says so, and says no more than `maxOutput`.
uint64_t AnnouncedSize(const void* data, size_t held, std::string_view head, bool patch,
                       int64_t maxOutput) {
    ZSTD_frameHeader header{};
    const size_t got = ZSTD_getFrameHeader(&header, data, held);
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
    if (maxOutput >= 0 && announced > static_cast<uint64_t>(maxOutput))
        throw EZstdData("the zstd frame announces " + std::to_string(announced) +
                        " bytes, more than the " + std::to_string(maxOutput) + " it may make");
    return announced;
}

// A decoder whose window reaches over the base and what it makes, no
// further, with the base as its prefix.
void Prepare(DContext& context, uint64_t announced, std::string_view base) {
    const int windowLog = WindowLogCovering(announced + base.size());
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context.d, ZSTD_d_windowLogMax, windowLog)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context.d, ZSTD_d_stableOutBuffer, 1)) ||
        (!base.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(context.d, base.data(), base.size()))))
        throw EZstdData("the zstd library refused its settings");
}

// Feeds the pieces `next` gives (an empty one: the end) through the decoder
// into `out`, which is as large as the frame announces; `made` hears each
// stretch of it that is new. Raises unless that makes exactly one whole
// frame of that size.
void Decode(DContext& context, ZSTD_outBuffer& out, std::string_view head, bool patch,
            FunctionRef<std::string_view()> next, FunctionRef<void(size_t from, size_t to)> made) {
    size_t fed = 0;
    size_t pending = 1; // what the decoder still wants; 0 once the frame is whole
    for (std::string_view piece = next(); !piece.empty(); piece = next()) {
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        while (in.pos < in.size) {
            if (pending == 0)
                throw EZstdData("more data follows the end of the zstd frame");
            pending = ZSTD_decompressStream(context.d, &out, &in);
            if (ZSTD_isError(pending))
                throw EZstdData(ErrorText(pending, head, patch));
            if (out.pos > fed) // an empty file has no buffer at all
                made(fed, out.pos);
            fed = out.pos;
        }
    }
    if (pending != 0)
        throw EZstdData("cut short: the zstd data ends before its frame does");
    if (out.pos != out.size)
        throw EZstdData("damaged compressed data: it makes less than its frame announces");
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
    const uint64_t announced = AnnouncedSize(input.data(), held, head, patch, job.maxOutput);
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
    Prepare(context, announced,
            std::string_view(reinterpret_cast<const char*>(base.Data()), base.Size()));

    auto target = std::make_unique<platform::ReplacementFile>(job.target);
    {
        platform::MappedFile output =
            platform::MappedFile::Writable(target->Stream(), static_cast<int64_t>(announced));
        // The output buffer stays the same from the first call to the last:
        // the decoder then takes its window from it and keeps no copy.
        ZSTD_outBuffer out{output.Data(), output.Size(), 0};
        int64_t consumed = 0;
        bool first = true;
        Decode(
            context, out, head, patch,
            [&]() -> std::string_view {
                if (!first) {
                    consumed += static_cast<int64_t>(held);
                    onStep(consumed);
                    held = compressed.Read(input.data(), input.size());
                }
                first = false;
                return {input.data(), held};
            },
            [&](size_t from, size_t to) {
                validator.Feed(static_cast<const uint8_t*>(out.dst) + from, to - from);
            });
    }
    // Like an unpacked bzip2 copy: a crash before the next check shows as a
    // stale file there, so the content is not forced to disk here.
    target->Seal(/*durable=*/false);
    return target;
}

std::string UnpackZstdInMemory(std::string_view frame, std::string_view base, int64_t maxOutput) {
    const bool patch = !base.empty();
    const std::string_view head = frame.substr(0, 256);
    const uint64_t announced = AnnouncedSize(frame.data(), frame.size(), head, patch, maxOutput);
    DContext context;
    Prepare(context, announced, base);
    std::string made(announced, '\0');
    ZSTD_outBuffer out{made.data(), made.size(), 0};
    bool given = false;
    Decode(
        context, out, head, patch,
        [&]() -> std::string_view {
            return std::exchange(given, true) ? std::string_view() : frame;
        },
        [](size_t, size_t) {});
    return made;
}

} // namespace qm
