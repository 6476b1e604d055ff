#include "engine/Transport.h"

#include "platform/Http.h"

#include <chrono>
#include <thread>
#include <vector>

namespace qm {

namespace {

std::atomic<int> retryPauseForTesting{0};

void PauseUnlessStopped(int milliseconds, const StopFlag& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// One try's result: done, or worth another try, or not.
struct Transport::Try {
    enum class Result { Complete, Transient, Refused, Stopped } result;
    std::string reason;
};

Transport::Transport(std::string agent, const StopFlag& stop, int connections)
    : agent_(std::move(agent)), stop_(stop), connections_(connections) {}

Transport::~Transport() = default;

std::unique_ptr<platform::InternetSession> Transport::Borrow(const StopFlag& stop) {
    std::unique_lock lock(mutex_);
    while (lent_ >= connections_ && !stop)
        returned_.wait_for(lock, std::chrono::milliseconds(50));
    if (stop)
        return nullptr;
    ++lent_;
    if (!idle_.empty()) {
        std::unique_ptr<platform::InternetSession> session = std::move(idle_.back());
        idle_.pop_back();
        return session;
    }
    return std::make_unique<platform::InternetSession>(agent_);
}

void Transport::GiveBack(std::unique_ptr<platform::InternetSession> session) {
    std::lock_guard lock(mutex_);
    --lent_;
    idle_.push_back(std::move(session));
    returned_.notify_one();
}

std::optional<Failure> Transport::Fetch(const FetchRequest& request, DownloadSink& sink,
                                        FunctionRef<void(int64_t held)> onRead,
                                        const StopFlag* stop) {
    const StopFlag& until = stop ? *stop : stop_;
    auto failure = [&](FailureKind kind, std::string reason) {
        Failure f = MakeFailure(kind, std::move(reason), kind == FailureKind::Unreachable);
        f.file = request.file;
        f.url = request.url;
        return f;
    };
    if (request.wholeSize > 0 && sink.Held() == request.wholeSize) {
        sink.Begin(request.wholeSize);
        sink.End();
        onRead(request.wholeSize);
        return std::nullopt; // arrived whole in an earlier run
    }
    std::unique_ptr<platform::InternetSession> session = Borrow(until);
    if (!session)
        return failure(FailureKind::Cancelled, "cancelled");
    struct Return {
        Transport& transport;
        std::unique_ptr<platform::InternetSession>& session;
        ~Return() { transport.GiveBack(std::move(session)); }
    } giveBack{*this, session};
    session->CancelWhen(until);
    std::string reason;
    for (int attempt = 1; attempt <= kFetchAttempts; ++attempt) {
        if (attempt > 1)
            PauseUnlessStopped(RetryPauseMs(attempt - 1), until);
        if (until)
            return failure(FailureKind::Cancelled, "cancelled");
        const Try tried =
            TryOnce(*session, request, sink, onRead, until, attempt == kFetchAttempts);
        switch (tried.result) {
        case Try::Result::Complete:
            return std::nullopt;
        case Try::Result::Stopped:
            return failure(FailureKind::Cancelled, "cancelled");
        case Try::Result::Refused:
            sink.Abandon(); // bytes the server will not continue are of no use
            return failure(FailureKind::Refused, tried.reason);
        case Try::Result::Transient:
            reason = tried.reason;
            break;
        }
    }
    return failure(FailureKind::Unreachable,
                   reason + " (" + std::to_string(kFetchAttempts) + " tries)");
}

Transport::Try Transport::TryOnce(platform::InternetSession& session, const FetchRequest& request,
                                  DownloadSink& sink, FunctionRef<void(int64_t)> onRead,
                                  const StopFlag& stop, bool lastTry) {
    const int64_t held = sink.Held();
    std::unique_ptr<platform::UrlHandle> answer = session.OpenUrl(request.url, held);
    if (!answer)
        return {Try::Result::Transient, session.LastFailure()};
    platform::DeleteUrlCacheEntry(request.url);
    const int status = answer->Status();
    const std::string answered = "the server answered HTTP " + std::to_string(status);
    int64_t from = 0;
    if (request.errorPageIsBody) {
        if (status >= 500 && !lastTry)
            return {Try::Result::Transient, answered};
    } else if (status >= 500) {
        return {Try::Result::Transient, answered};
    } else if (status == 416 && held > 0) {
        // What we hold is already as long as the file, or longer: whatever
        // it is, the next try starts over.
        sink.Begin(0);
        return {Try::Result::Transient,
                "the server has no bytes from " + std::to_string(held) + " on"};
    } else if (status == 206) {
        if (held == 0 || answer->RangeStart() != held)
            return {Try::Result::Refused, "asked for the bytes from " + std::to_string(held) +
                                              " on, the server sent a range starting at " +
                                              std::to_string(answer->RangeStart())};
        from = held;
    } else if (status != 0 && status != 200) {
        return {Try::Result::Refused, answered};
    }
    sink.Begin(from);
    int64_t total = from;
    std::vector<char> block(request.readSize);
    while (true) {
        const size_t got = answer->Read(block.data(), block.size());
        total += static_cast<int64_t>(got);
        if (request.sizeLimit >= 0 && total > request.sizeLimit)
            return {Try::Result::Refused,
                    "the body is longer than " + std::to_string(request.sizeLimit) + " bytes"};
        // Written before anything else is looked at: what arrived is kept,
        // also when the run is being stopped.
        sink.Write(block.data(), got);
        onRead(total);
        if (stop)
            return {Try::Result::Stopped, "cancelled"};
        if (got == 0)
            break;
    }
    if (!answer->Complete())
        return {Try::Result::Transient, answer->Failure()};
    sink.End();
    return {Try::Result::Complete, ""};
}

} // namespace qm
