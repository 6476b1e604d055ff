/*
 * Wraps one transport fetch so that the gauge ends at 0 on success, on a returned failure and on a
 * stop, which is raised again.
 */
#include "engine/delivery/Download.h"

namespace qm {

std::optional<Failure> DownloadFile(Transport& transport, const FetchRequest& request,
                                    DownloadSink& sink, FunctionRef<void(int64_t held)> gauge,
                                    std::string* servedFrom) {
    std::optional<Failure> failure;
    try {
        failure = transport.Fetch(request, sink, gauge, nullptr, servedFrom);
    } catch (const EStopped&) {
        gauge(0);
        throw;
    }
    gauge(0);
    return failure;
}

} // namespace qm
