#include "tools/publish/ZstdWriter.h"

#include "engine/delivery/ZstdUnpack.h"
#include "platform/Files.h"
#include "tools/publish/WorkerPool.h"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace qm::publish {

namespace {

constexpr int64_t kThreadedSize = 32ll * 1024 * 1024;

struct CContext {
    CContext() : c(ZSTD_createCCtx()) {
        if (!c)
            throw std::runtime_error("zstd: out of memory");
    }
    ~CContext() { ZSTD_freeCCtx(c); }
    CContext(const CContext&) = delete;
    CContext& operator=(const CContext&) = delete;
    ZSTD_CCtx* c;
};

size_t Checked(size_t code, const std::string& file) {
    if (ZSTD_isError(code))
        throw std::runtime_error(file + ": zstd: " + ZSTD_getErrorName(code));
    return code;
}

// A patch's window reaches back over the whole base: what moved is found
// wherever it went. The launcher allows no wider one.
void PatchFrom(ZSTD_CCtx* c, const void* base, size_t baseSize, int64_t size,
               const std::string& target) {
    const int windowLog = WindowLogCovering(
        static_cast<uint64_t>(std::max<int64_t>(size, static_cast<int64_t>(baseSize))));
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kPatchLevel), target);
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog), target);
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), target);
    Checked(ZSTD_CCtx_refPrefix(c, base, baseSize), target);
}

} // namespace

std::string ZstdInMemory(std::string_view content, std::string_view base) {
    CContext context;
    ZSTD_CCtx* c = context.c;
    const std::string what = "the list";
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), what);
    if (base.empty())
        Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kObjectLevel), what);
    else
        PatchFrom(c, base.data(), base.size(), static_cast<int64_t>(content.size()), what);
    Checked(ZSTD_CCtx_setPledgedSrcSize(c, content.size()), what);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    const size_t size = Checked(
        ZSTD_compress2(c, frame.data(), frame.size(), content.data(), content.size()), what);
    frame.resize(size);
    return frame;
}

std::unique_ptr<platform::ReplacementFile> WriteZstd(const std::string& source,
                                                     const std::string& target,
                                                     const std::string& base, unsigned threads,
                                                     uint64_t& written, const StopFlag& stop) {
    platform::File in = platform::File::Open(source, platform::Access::Read, platform::Share::Read,
                                             platform::Disposition::OpenExisting);
    const int64_t size = in.Size();
    CContext context;
    ZSTD_CCtx* c = context.c;
    platform::File baseFile;
    platform::MappedFile baseMap;
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), target);
    if (base.empty()) {
        Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kObjectLevel), target);
    } else {
        baseFile = platform::File::Open(base, platform::Access::Read, platform::Share::Read,
                                        platform::Disposition::OpenExisting);
        if (size > kLargestPatchedFile || baseFile.Size() > kLargestPatchedFile)
            throw std::runtime_error(target + ": too large for a patch");
        baseMap = platform::MappedFile::ReadOnly(baseFile);
        PatchFrom(c, baseMap.Data(), baseMap.Size(), size, target);
    }
    // One large file would otherwise keep one core busy long after the
    // others are done. (A library built without threads says no: one it is.)
    if (threads > 1 && size >= kThreadedSize)
        ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, static_cast<int>(threads));
    // The frame says the size of the file it makes: the launcher bounds
    // its work by it before it starts.
    Checked(ZSTD_CCtx_setPledgedSrcSize(c, static_cast<unsigned long long>(size)), target);

    auto out = std::make_unique<platform::ReplacementFile>(target);
    std::vector<char> input(ZSTD_CStreamInSize() * 8);
    std::vector<char> output(ZSTD_CStreamOutSize());
    written = 0;
    auto drain = [&](ZSTD_inBuffer& from, ZSTD_EndDirective mode) {
        size_t left = 0;
        do {
            ZSTD_outBuffer to{output.data(), output.size(), 0};
            left = Checked(ZSTD_compressStream2(c, &to, &from, mode), target);
            out->Stream().Write(output.data(), to.pos);
            written += to.pos;
        } while (mode == ZSTD_e_end ? left != 0 : from.pos < from.size);
    };
    while (const size_t got = in.Read(input.data(), input.size())) {
        stop.ThrowIfStopped();
        ZSTD_inBuffer from{input.data(), got, 0};
        drain(from, ZSTD_e_continue);
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    drain(none, ZSTD_e_end);
    out->Seal(/*durable=*/false);
    return out;
}

} // namespace qm::publish
