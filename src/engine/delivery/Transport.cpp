#include "engine/delivery/Transport.h"

#include "engine/delivery/HttpAnswer.h"
#include "platform/Http.h"

#include <algorithm>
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
    stop.ThrowIfStopped();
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

// One try's result: done, or worth another try (and after how long, when
// the server said), or not.
struct Transport::Try {
    enum class Result { Complete, Transient, Refused } result;
    std::string reason;
    int retryAfterSeconds = -1;
    bool tooMany = false; // the server has too many of our connections
};

namespace {

// Where the system takes in a body unseen, every connection may run that far
// ahead of the budget at once: no more connections than together stay
// within a quarter of a second of the rate (5 % of five seconds), the
// bucket's own burst aside. One at least.
int ConnectionsWithin(int connections, int64_t bytesPerSecond) {
    const int64_t unseen = platform::UnseenAhead();
    if (bytesPerSecond <= 0 || unseen <= 0)
        return connections;
    const int64_t room = bytesPerSecond / 4 - PaceFor(bytesPerSecond).burst;
    return static_cast<int>(std::clamp<int64_t>(room / unseen, 1, connections));
}

} // namespace

Transport::Transport(std::string agent, const StopFlag& stop, int connections,
                     int64_t bytesPerSecond)
    : agent_(std::move(agent)), stop_(stop),
      connections_(ConnectionsWithin(connections, bytesPerSecond)), limit_(connections_),
      rate_(bytesPerSecond) {}

Transport::~Transport() = default;

std::unique_ptr<platform::InternetSession> Transport::Borrow(const StopFlag& stop) {
    std::unique_lock lock(mutex_);
    while (lent_ >= limit_ && !stop)
        returned_.wait_for(lock, std::chrono::milliseconds(50));
    stop.ThrowIfStopped();
    ++lent_;
    if (!idle_.empty()) {
        std::unique_ptr<platform::InternetSession> session = std::move(idle_.back());
        idle_.pop_back();
        return session;
    }
    auto session = std::make_unique<platform::InternetSession>(agent_);
    session->HoldAhead(rate_.HeldAhead());
    session->LimitReceiveBuffer(rate_.ReceiveBuffer());
    return session;
}

void Transport::GiveBack(std::unique_ptr<platform::InternetSession> session) {
    std::lock_guard lock(mutex_);
    --lent_;
    idle_.push_back(std::move(session));
    returned_.notify_all();
}

// Halved, down to one: a server that allows one connection per player
// (shared hosting) gets one after a round or two of refusals.
void Transport::Throttle() {
    std::lock_guard lock(mutex_);
    limit_ = std::max(1, std::min(limit_, lent_) / 2);
    successes_ = 0;
}

// One more connection after a few answers in a row went well.
void Transport::Succeeded() {
    std::lock_guard lock(mutex_);
    if (limit_ < connections_ && ++successes_ >= 4 * limit_) {
        ++limit_;
        successes_ = 0;
        returned_.notify_all();
    }
}

bool Transport::OthersInFlight() const {
    std::lock_guard lock(mutex_);
    return lent_ > 1;
}

std::optional<Failure> Transport::Fetch(const FetchRequest& request, DownloadSink& sink,
                                        FunctionRef<void(int64_t held)> onRead,
                                        const StopFlag* stop, std::string* servedFrom) {
    const StopFlag& until = stop ? *stop : stop_;
    if (request.wholeSize > 0 && sink.Held() == request.wholeSize) {
        sink.Begin(request.wholeSize);
        sink.End();
        onRead(request.wholeSize);
        return std::nullopt; // arrived whole in an earlier run
    }
    std::optional<Failure> failure = FetchFrom(request.url, request, sink, onRead, until);
    std::string from = request.url;
    // Another server, where this one could not be reached or kept failing;
    // a refusal (the file is not there) is this list's answer, not a fault.
    for (const std::string& mirror : request.mirrors) {
        if (!failure || failure->kind != FailureKind::Unreachable)
            break;
        if (request.onRetry)
            request.onRetry(failure->reason + "; trying " + mirror);
        failure = FetchFrom(mirror, request, sink, onRead, until);
        from = mirror;
    }
    if (!failure && servedFrom)
        *servedFrom = from;
    return failure;
}

std::optional<Failure> Transport::FetchFrom(const std::string& url, const FetchRequest& request,
                                            DownloadSink& sink, FunctionRef<void(int64_t)> onRead,
                                            const StopFlag& until) {
    const auto started = std::chrono::steady_clock::now();
    auto failure = [&](FailureKind kind, std::string reason) {
        return MakeFailure(kind, std::move(reason), kind == FailureKind::Unreachable)
            .At(request.file, url);
    };
    Try tried{Try::Result::Transient, ""};
    for (int attempt = 1; attempt <= kFetchAttempts; ++attempt) {
        if (attempt > 1) {
            const auto spent = std::chrono::steady_clock::now() - started;
            if (spent >= std::chrono::milliseconds(platform::StallTimeoutSeconds() * 1500))
                break;
            if (request.onRetry)
                request.onRetry(tried.reason + "; trying again (" + std::to_string(attempt) +
                                " of " + std::to_string(kFetchAttempts) + ")");
            int pause = RetryPauseMs(attempt - 1);
            if (tried.retryAfterSeconds >= 0)
                pause = std::max(
                    pause, std::min(tried.retryAfterSeconds, kLongestRetryAfterSeconds) * 1000);
            PauseUnlessStopped(pause, until);
        }
        until.ThrowIfStopped();
        // A connection per try, given back before the pause: a throttled
        // transport holds fewer at once.
        std::unique_ptr<platform::InternetSession> session = Borrow(until);
        struct Return {
            Transport& transport;
            std::unique_ptr<platform::InternetSession>& session;
            ~Return() { transport.GiveBack(std::move(session)); }
        } giveBack{*this, session};
        session->CancelWhen(until);
        tried = TryOnce(*session, url, request, sink, onRead, until);
        if (tried.tooMany)
            Throttle();
        switch (tried.result) {
        case Try::Result::Complete:
            Succeeded();
            return std::nullopt;
        case Try::Result::Refused:
            sink.Abandon(); // bytes the server will not continue are of no use
            return failure(FailureKind::Refused, tried.reason);
        case Try::Result::Transient:
            break;
        }
    }
    return failure(FailureKind::Unreachable,
                   tried.reason + " (" + std::to_string(kFetchAttempts) + " tries)");
}

Transport::Try Transport::TryOnce(platform::InternetSession& session, const std::string& url,
                                  const FetchRequest& request, DownloadSink& sink,
                                  FunctionRef<void(int64_t)> onRead, const StopFlag& stop) {
    const int64_t held = sink.Held();
    std::unique_ptr<platform::UrlHandle> answer = session.OpenUrl(url, held, request.fresh);
    if (!answer) {
        if (session.LastFailurePermanent())
            return {Try::Result::Refused, session.LastFailure()};
        // Refused while other connections of ours work: too many of them.
        Try tried{Try::Result::Transient, session.LastFailure()};
        tried.tooMany = OthersInFlight();
        return tried;
    }
    platform::DeleteUrlCacheEntry(url);
    const AnswerVerdict verdict = ClassifyAnswer(answer->Status(), held, answer->RangeStart());
    switch (verdict.kind) {
    case AnswerVerdict::Kind::Transient: {
        Try tried{Try::Result::Transient, verdict.reason, answer->RetryAfterSeconds()};
        tried.tooMany = verdict.tooMany;
        return tried;
    }
    case AnswerVerdict::Kind::StartOver:
        sink.Begin(0);
        return {Try::Result::Transient, verdict.reason};
    case AnswerVerdict::Kind::Refused:
        return {Try::Result::Refused, verdict.reason};
    case AnswerVerdict::Kind::Body:
        break;
    }
    const int64_t from = verdict.from;
    sink.Begin(from);
    int64_t total = from;
    ArrivalCharge charge;
    std::vector<char> block(rate_.Piece(request.readSize));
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
        if (rate_.Limited())
            rate_.Took(static_cast<size_t>(charge.Due(total - from, got ? answer->Waiting() : 0)),
                       stop);
        stop.ThrowIfStopped();
        if (got == 0)
            break;
    }
    if (!answer->Complete())
        return {Try::Result::Transient, answer->Failure()};
    sink.End();
    return {Try::Result::Complete, ""};
}

} // namespace qm
