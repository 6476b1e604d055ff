/*
 * Compresses files and memory into zstd frames, either on their own or as a patch against a base.
 * WriteZstd opens the source, gives its size to a ZstdFrame, feeds it piece by piece and takes the
 * sealed output from Finish. The frame's parameters and size are set before the first data, as
 * zstd refuses most changes once a frame has begun. The bytes added have to match the size
 * announced, or zstd reports an error. A separate probe judges from a file's beginning whether it
 * is compressed already.
 */
#include "tools/publish/ZstdWriter.h"

#include "engine/delivery/ZstdUnpack.h"
#include "platform/Files.h"
#include "tools/publish/WorkerPool.h"

// The block splitter is among zstd's experimental parameters.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace qm::publish {

namespace {

// 32 MiB; from this size on, a single file may be spread over several zstd threads.
constexpr int64_t kThreadedSize = 32ll * 1024 * 1024;

// Frees the context on every way out, exceptions included. Copying is ruled out because two owners
// would free the same context.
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

// Whether the data is compressed already: what the fastest level leaves of
// it. Each worker keeps its context and buffer.
bool IsCompressedAlready(const char* data, size_t count) {
    // Nothing can be gained on empty data, so it counts as compressed.
    if (count == 0)
        return true;
    thread_local CContext probe;
    thread_local std::vector<char> out;
    // With room for the worst case, the probe cannot fail for want of space.
    out.resize(ZSTD_compressBound(count));
    const size_t size = ZSTD_compressCCtx(probe.c, out.data(), out.size(), data, count, 1);
    // An error counts as compressed too: the probe only advises and does not throw for it.
    return ZSTD_isError(size) || static_cast<double>(size) >= kCompressedAlready * count;
}

// zstd returns errors in the same size_t as lengths, so an unchecked code would pass for a huge
// size.
size_t Checked(size_t code, const std::string& file) {
    if (ZSTD_isError(code))
        throw std::runtime_error(file + ": zstd: " + ZSTD_getErrorName(code));
    return code;
}

// A patch's window reaches back over the whole base: what moved is found
// wherever it went. The launcher allows no wider one.
void PatchFrom(ZSTD_CCtx* c, const void* base, size_t baseSize, int64_t size, int level,
               const std::string& target) {
    // The larger of the two sizes decides: a 20 MiB file against a 50 MiB base needs a window that
    // covers 50 MiB.
    const int windowLog = WindowLogCovering(
        static_cast<uint64_t>(std::max<int64_t>(size, static_cast<int64_t>(baseSize))));
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level), target);
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog), target);
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), target);
    // zstd refers to the base without copying it, and for the next frame only. The memory has to
    // stay valid and unchanged until that frame is finished.
    Checked(ZSTD_CCtx_refPrefix(c, base, baseSize), target);
}

} // namespace

std::string ZstdInMemory(std::string_view content, std::string_view base) {
    CContext context;
    ZSTD_CCtx* c = context.c;
    const std::string what = "the list";
    Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), what);
    // An empty base means a frame that can be unpacked by itself.
    if (base.empty())
        Checked(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kListLevel), what);
    else
        PatchFrom(c, base.data(), base.size(), static_cast<int64_t>(content.size()),
                  kListPatchLevel, what);
    Checked(ZSTD_CCtx_setPledgedSrcSize(c, content.size()), what);
    // Sized for the worst case, so that one call completes the frame, and then cut to the length
    // really written.
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    const size_t size = Checked(
        ZSTD_compress2(c, frame.data(), frame.size(), content.data(), content.size()), what);
    frame.resize(size);
    return frame;
}

// Holds the mapped base beside the context, because the context reads from it until the frame
// ends.
struct ZstdFrame::State {
    std::string target;
    CContext context;
    platform::File baseFile;
    platform::MappedFile baseMap;
    std::unique_ptr<platform::ReplacementFile> out;
    std::vector<char> output = std::vector<char>(ZSTD_CStreamOutSize());
    uint64_t written = 0;

    void Set(ZSTD_cParameter parameter, int value) {
        Checked(ZSTD_CCtx_setParameter(context.c, parameter, value), target);
    }
    // One call may fill the output before it is done, hence the loop. While data is being added it
    // ends when the input is used up; at the end of the frame it goes on until zstd has nothing
    // left to flush.
    void Drain(ZSTD_inBuffer& from, ZSTD_EndDirective mode) {
        size_t left = 0;
        do {
            ZSTD_outBuffer to{output.data(), output.size(), 0};
            left = Checked(ZSTD_compressStream2(context.c, &to, &from, mode), target);
            out->Stream().Write(output.data(), to.pos);
            written += to.pos;
        } while (mode == ZSTD_e_end ? left != 0 : from.pos < from.size);
    }
    // The values set one by one override what the level would choose for them.
    void ObjectParameters() {
        Set(ZSTD_c_compressionLevel, kObjectLevel);
        Set(ZSTD_c_strategy, ZSTD_lazy2);
        Set(ZSTD_c_searchLog, 4);
        Set(ZSTD_c_minMatch, 4);
        Set(ZSTD_c_hashLog, 20);
        Set(ZSTD_c_chainLog, 20);
        // Where the library no longer knows it, the objects come 2 % larger.
        ZSTD_CCtx_setParameter(context.c, ZSTD_c_useBlockSplitter, ZSTD_ps_enable);
    }
};

ZstdFrame::ZstdFrame(const std::string& target, uint64_t size, const std::string& base,
                     unsigned threads, int patchLevel)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.target = target;
    s.Set(ZSTD_c_checksumFlag, 1);
    if (base.empty()) {
        s.ObjectParameters();
    } else {
        s.baseFile = platform::File::Open(base, platform::Access::Read, platform::Share::Read,
                                          platform::Disposition::OpenExisting);
        const int64_t baseSize = s.baseFile.Size();
        // Checked before the base is mapped and before the size is cast to a signed type.
        if (size > static_cast<uint64_t>(kLargestPatchedFile) || baseSize > kLargestPatchedFile)
            throw std::runtime_error(target + ": too large for a patch");
        s.baseMap = platform::MappedFile::ReadOnly(s.baseFile);
        PatchFrom(s.context.c, s.baseMap.Data(), s.baseMap.Size(), static_cast<int64_t>(size),
                  patchLevel, target);
    }
    // One large file would otherwise keep one core busy long after the
    // others are done. (A library built without threads says no: one it is.)
    if (threads > 1 && size >= static_cast<uint64_t>(kThreadedSize))
        ZSTD_CCtx_setParameter(s.context.c, ZSTD_c_nbWorkers, static_cast<int>(threads));
    // The frame says the size of the file it makes: the launcher bounds its
    // work by it before it starts.
    Checked(ZSTD_CCtx_setPledgedSrcSize(s.context.c, static_cast<unsigned long long>(size)),
            target);
    s.out = std::make_unique<platform::ReplacementFile>(target);
}

// Defined here, where State is complete, as deleting it through the unique_ptr requires.
ZstdFrame::~ZstdFrame() = default;

void ZstdFrame::Add(const char* data, size_t count) {
    ZSTD_inBuffer from{data, count, 0};
    state_->Drain(from, ZSTD_e_continue);
}

// Ends the frame and gives the output away, so neither Add nor Finish may be called afterwards.
std::unique_ptr<platform::ReplacementFile> ZstdFrame::Finish(uint64_t& written) {
    State& s = *state_;
    ZSTD_inBuffer none{nullptr, 0, 0};
    s.Drain(none, ZSTD_e_end);
    s.out->Seal(/*durable=*/false);
    written = s.written;
    return std::move(s.out);
}

std::unique_ptr<platform::ReplacementFile>
WriteZstd(const std::string& source, const std::string& target, const std::string& base,
          unsigned threads, int patchLevel, uint64_t& written, const StopFlag& stop,
          const std::function<void(size_t)>& onRead) {
    platform::File in = platform::File::Open(source, platform::Access::Read, platform::Share::Read,
                                             platform::Disposition::OpenExisting);
    ZstdFrame frame(target, static_cast<uint64_t>(in.Size()), base, threads, patchLevel);
    std::vector<char> input(ZSTD_CStreamInSize() * 8);
    // A read of 0 bytes ends the loop. The stop flag is looked at once per piece, so a stop waits
    // for at most one piece to be compressed.
    while (const size_t got = in.Read(input.data(), input.size())) {
        stop.ThrowIfStopped();
        frame.Add(input.data(), got);
        if (onRead)
            onRead(got);
    }
    return frame.Finish(written);
}

bool CompressedAlready(const std::string& file) {
    platform::File in = platform::File::Open(file, platform::Access::Read, platform::Share::Read,
                                             platform::Disposition::OpenExisting);
    // At most the first 1 MiB is judged, and it stands for the whole file.
    std::vector<char> piece(1 << 20);
    return IsCompressedAlready(piece.data(), in.Read(piece.data(), piece.size()));
}

} // namespace qm::publish
