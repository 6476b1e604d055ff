// The run's own download and unpacking, driven outside a run for the
// benchmarks, reporting through `worker` as in a run: a run context whose
// client folder is the output's folder.
#pragma once

#include "engine/content/Validator.h"
#include "engine/delivery/DownloadSinks.h"
#include "engine/delivery/Unpack.h"
#include "engine/list/ListEntry.h"
#include "engine/list/Stream.h"
#include "engine/run/FileOperations.h"
#include "engine/run/RunContext.h"
#include "engine/worker/UpdateThread.h"
#include "platform/Files.h"

#include <memory>
#include <string>

namespace bench {

inline qm::RunInputs InputsBeside(qm::GFilesThread& worker, const std::string& output) {
    qm::RunInputs inputs = worker.Inputs();
    const std::string folder = qm::FolderOf(output);
    inputs.baseDir = (folder.empty() ? "." : folder) + "\\";
    return inputs;
}

// The whole body of `url` in `path` (what was there first goes), as the
// launcher's own file comes; whether it came.
inline bool DownloadInto(qm::GFilesThread& worker, const std::string& url,
                         const std::string& path) {
    qm::RunContext context(InputsBeside(worker, path), worker, worker.Stop());
    qm::platform::DeleteFileIfExists(path);
    qm::PartialFileSink sink(path, "");
    qm::FetchRequest request;
    request.file = qm::FileNameOf(path);
    request.url = url;
    return !qm::DownloadFile(context, request, sink);
}

// `compressed` unpacked into a new file that takes `target`'s place, as a
// client file is: the file gauge following, put in place without forcing
// it to the disk; the compressed file goes.
inline void UnpackInto(qm::GFilesThread& worker, const std::string& compressed,
                       const std::string& target) {
    qm::RunContext context(InputsBeside(worker, target), worker, worker.Stop());
    qm::ContentValidator nothingJudged = qm::ContentValidator::Taking(false, false);
    {
        qm::platform::File source = qm::OpenCompressed(compressed);
        qm::UnpackIntoReplacement(source, target, [&](qm::TStream& from, qm::TStream& to) {
            qm::UnpackStream(context, from, to, nothingJudged, qm::UnpackLimits{});
        })->Commit(/*durable=*/false);
    }
    qm::platform::DeleteFileIfExists(compressed);
}

} // namespace bench
