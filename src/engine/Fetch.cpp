#include "engine/Fetch.h"

#include "common/Errors.h"
#include "engine/Unpack.h"
#include "platform/Files.h"
#include "platform/Http.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace qm {

namespace {

std::atomic<int> retryPauseForTesting{0};

constexpr size_t kBlock = 64 * 1024;
constexpr int64_t kSpaceCheckInterval = 16ll * 1024 * 1024;

// One try's result: done, or worth another try, or not.
struct Attempt {
    enum class Result { Complete, Transient, Refused, Cancelled } result;
    std::string reason;
};

Attempt Transient(std::string reason) {
    return {Attempt::Result::Transient, std::move(reason)};
}
Attempt Refused(std::string reason) {
    return {Attempt::Result::Refused, std::move(reason)};
}

// Judges the answer to a request for the body from byte `have` on; empty
// when the body can be taken, after the partial file was cut to fit it.
std::optional<Attempt> JudgeAnswer(const platform::UrlHandle& answer, int64_t have,
                                   platform::File& partial) {
    const int status = answer.Status();
    if (status >= 500)
        return Transient("the server answered HTTP " + std::to_string(status));
    if (status == 416 && have > 0) {
        // What we hold is already as long as the file, or longer: whatever
        // it is, the next try starts over.
        partial.Truncate(0);
        return Transient("the server has no bytes from " + std::to_string(have) + " on");
    }
    if (status >= 400)
        return Refused("the server answered HTTP " + std::to_string(status));
    if (status == 206) {
        if (have == 0 || answer.RangeStart() != have)
            return Refused("asked for the bytes from " + std::to_string(have) +
                           " on, the server sent a range starting at " +
                           std::to_string(answer.RangeStart()));
        return std::nullopt;
    }
    if (status != 0 && status != 200)
        return Refused("the server answered HTTP " + std::to_string(status));
    if (have > 0)
        partial.Truncate(0); // the whole body again: start over
    return std::nullopt;
}

// What is at the partial file's name and is no partial file of ours (a
// link, anything else) goes; the download starts afresh in a file of its own.
platform::File OpenPartial(const std::string& path) {
    try {
        return platform::File::OpenForAppend(path);
    } catch (const EInOutError&) {
        platform::DeleteFileIfExists(path);
        return platform::File::OpenForAppend(path);
    }
}

Attempt TryOnce(platform::InternetSession& session, const FetchRequest& request,
                std::atomic<int64_t>& received, const std::atomic<bool>& cancel) {
    platform::File partial = OpenPartial(request.partialPath);
    const int64_t have = partial.Size();
    received = have;
    std::unique_ptr<platform::UrlHandle> answer = session.OpenUrl(request.url, have);
    if (!answer)
        return Transient(session.LastFailure());
    platform::DeleteUrlCacheEntry(request.url);
    if (std::optional<Attempt> judged = JudgeAnswer(*answer, have, partial))
        return *judged;
    int64_t total = partial.Size();
    received = total;
    int64_t nextSpaceCheck = total;
    std::vector<char> block(kBlock);
    while (size_t got = answer->Read(block.data(), block.size())) {
        total += static_cast<int64_t>(got);
        if (request.sizeLimit >= 0 && total > request.sizeLimit)
            return Refused("the body is longer than " + std::to_string(request.sizeLimit) +
                           " bytes");
        if (!request.diskFolder.empty() && total >= nextSpaceCheck) {
            nextSpaceCheck = total + kSpaceCheckInterval;
            const int64_t free = platform::FreeDiskSpace(request.diskFolder);
            if (free >= 0 && free < kDiskMargin)
                return Refused("disk full: less than " +
                               std::to_string(kDiskMargin / (1024 * 1024)) +
                               " MiB would be left free on the disk of " + request.diskFolder);
        }
        // Written before anything else is looked at: what arrived is kept,
        // also when the run is being stopped.
        partial.Write(block.data(), got);
        received = total;
        if (cancel)
            return {Attempt::Result::Cancelled, "cancelled"};
    }
    if (cancel)
        return {Attempt::Result::Cancelled, "cancelled"};
    if (!answer->Complete())
        return Transient(answer->Failure());
    partial.Close();
    return {Attempt::Result::Complete, ""};
}

} // namespace

void SetRetryPauseForTesting(int milliseconds) {
    retryPauseForTesting.store(milliseconds);
}

int RetryPauseMs(int attempt) {
    const int first =
        retryPauseForTesting.load() > 0 ? retryPauseForTesting.load() : kFirstRetryPauseMs;
    return first << (attempt - 1);
}

void PauseUnlessCancelled(int milliseconds, const std::atomic<bool>& cancel) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!cancel && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

FetchOutcome FetchResumable(platform::InternetSession& session, const FetchRequest& request,
                            std::atomic<int64_t>& received, const std::atomic<bool>& cancel) {
    std::string reason;
    for (int attempt = 1; attempt <= kFetchAttempts; ++attempt) {
        if (attempt > 1)
            PauseUnlessCancelled(RetryPauseMs(attempt - 1), cancel);
        if (cancel)
            return {FetchOutcome::Kind::Cancelled, "cancelled"};
        const Attempt tried = TryOnce(session, request, received, cancel);
        switch (tried.result) {
        case Attempt::Result::Complete:
            return {FetchOutcome::Kind::Complete, ""};
        case Attempt::Result::Cancelled:
            return {FetchOutcome::Kind::Cancelled, tried.reason};
        case Attempt::Result::Refused:
            // Bytes the server will not continue are of no use.
            platform::DeleteFileIfExists(request.partialPath);
            return {FetchOutcome::Kind::Refused, tried.reason};
        case Attempt::Result::Transient:
            reason = tried.reason;
            break;
        }
    }
    return {FetchOutcome::Kind::Unreachable,
            reason + " (" + std::to_string(kFetchAttempts) + " tries)"};
}

} // namespace qm
