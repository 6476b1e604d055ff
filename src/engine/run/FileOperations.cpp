#include "engine/run/FileOperations.h"

#include "engine/content/Validator.h"
#include "engine/delivery/Download.h"
#include "engine/delivery/Unpack.h"
#include "engine/list/Stream.h"
#include "engine/run/RunContext.h"
#include "platform/Files.h"

namespace qm {

std::optional<Failure> DownloadFile(RunContext& c, const FetchRequest& request, DownloadSink& sink,
                                    bool progress, std::string* servedFrom) {
    return DownloadFile(
        c.transport, request, sink,
        [&](int64_t held) {
            if (progress || held == 0)
                c.reporter.GaugePosition(kFileGauge, held);
        },
        servedFrom);
}

int64_t UnpackStream(RunContext& c, TStream& source, TStream& target, ContentValidator& validator,
                     const UnpackLimits& limits) {
    c.UnpackSource = &source;
    struct Reset {
        RunContext& c;
        ~Reset() {
            c.UnpackSource = nullptr;
            try {
                c.reporter.GaugePosition(kFileGauge, 0);
            } catch (const std::exception&) {
                // the error that ends the unpacking is the one to report
            }
        }
    } reset{c};
    c.reporter.GaugeMax(kFileGauge, source.GetSize());
    return DecompressInto(source, target, validator, limits, [&](TCustomBZip2Stream&) {
        c.stop.ThrowIfStopped();
        c.reporter.GaugePosition(kFileGauge, c.UnpackSource->Position());
    });
}

void UnpackFile(RunContext& c, const std::string& compressedPath, const std::string& targetPath,
                ContentValidator& validator) {
    platform::File compressed = OpenCompressed(compressedPath);
    // Closed, then deleted, on every way out but a stop.
    struct Consumed {
        platform::File& file;
        const std::string& path;
        const StopFlag& stop;
        ~Consumed() {
            file = platform::File();
            if (!stop)
                platform::DeleteFileIfExists(path);
        }
    } consumed{compressed, compressedPath, c.stop};
    std::unique_ptr<platform::ReplacementFile> file =
        UnpackIntoReplacement(compressed, targetPath, [&](TStream& source, TStream& target) {
            UnpackStream(c, source, target, validator, LimitsFor(source.GetSize(), c.baseDir));
        });
    if (std::optional<std::string> wrong = validator.Judge())
        throw Exception(*wrong);
    file->Commit(/*durable=*/true);
}

} // namespace qm
