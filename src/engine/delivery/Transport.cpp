#include "engine/delivery/Transport.h"

#include "engine/delivery/HttpAnswer.h"
#include "platform/Http.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace qm {

namespace {

void PauseUnlessStopped(const Clock& clock, int milliseconds, const StopFlag& stop) {
    clock.SleepUntil(clock.Now() + std::chrono::milliseconds(milliseconds), stop);
    stop.ThrowIfStopped();
}

} // namespace

int RetryPauseMs(int attempt) {
    return kFirstRetryPauseMs << (attempt - 1);
}

// What a fetch knows of the body its sink holds, from one try to the next:
// the version it is of, and how long the whole is (-1: not known).
struct Transport::HeldBody {
    std::string validator;
    int64_t whole = -1;
};

// One try's result: done, or worth another try (and after how long, when
// the server said), or not.
struct Transport::Try {
    enum class Result { Complete, Transient, Refused } result;
    std::string reason;
    int retryAfterSeconds = -1;
    bool tooMany = false; // the server has too many of our connections
};

namespace {

// What the headers of an answer to a range cost the line beside its body
// (nginx's are some 300 bytes): at sixteen ranges a second they are half a
// percent of 1 MiB/s, seven of 64 KiB/s, so they are paid too.
constexpr int64_t kAnswerHeaders = 400;

} // namespace

Transport::Transport(std::string agent, const StopFlag& stop, int connections,
                     int64_t bytesPerSecond, const Clock& clock)
    : agent_(std::move(agent)), stop_(stop), clock_(clock), connections_(connections),
      limit_(connections_), rate_(bytesPerSecond, clock) {}

Transport::~Transport() = default;

// Under a limit every body is asked for in ranges, each paid before it is
// asked: the server can send no more than was paid, whatever the system's
// receive windows. Paying for what has arrived instead (what was read and
// what the system tells it holds) leaves each connection's window to run
// ahead of the budget: the system's own tuning grows it with the line,
// WinInet does not tell what its socket holds, and a window kept small
// enough holds a connection on a long line to a fraction of the limit
// (measured in README, "The download limit").
int64_t Transport::RangeNow() const {
    if (!rate_.Limited())
        return 0;
    return RangeFor(rate_.BytesPerSecond(), std::chrono::microseconds(quickestAnswerUs_.load()));
}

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
    auto session = std::make_unique<platform::InternetSession>(agent_, clock_);
    session->HoldAhead(rate_.HeldAhead());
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
    const Clock::time_point started = clock_.Now();
    auto failure = [&](FailureKind kind, std::string reason) {
        return MakeFailure(kind, std::move(reason), kind == FailureKind::Unreachable)
            .At(request.file, url);
    };
    Try tried{Try::Result::Transient, ""};
    HeldBody body;
    for (int attempt = 1; attempt <= kFetchAttempts; ++attempt) {
        if (attempt > 1) {
            const Clock::duration spent = clock_.Now() - started;
            if (spent >= std::chrono::milliseconds(platform::kStallTimeoutSeconds * 1500))
                break;
            if (request.onRetry)
                request.onRetry(tried.reason + "; trying again (" + std::to_string(attempt) +
                                " of " + std::to_string(kFetchAttempts) + ")");
            int pause = RetryPauseMs(attempt - 1);
            if (tried.retryAfterSeconds >= 0)
                pause = std::max(
                    pause, std::min(tried.retryAfterSeconds, kLongestRetryAfterSeconds) * 1000);
            PauseUnlessStopped(clock_, pause, until);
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
        tried = TryOnce(*session, url, request, sink, onRead, until, body);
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

// How long the next range is: under a limit, a range of the rate from what
// is held, no further than the whole (or, before any answer told it, the
// size the list announces, so that a small file costs what it is), and 0
// for the rest in one answer where no answer told how long the whole is; a
// part is asked for as one range where there is no limit.
int64_t Transport::RangeAt(const FetchRequest& request, int64_t held, int64_t whole,
                           bool first) const {
    if (request.partLength >= 0) {
        const int64_t rest = request.partLength - held;
        return rate_.Limited() ? std::min(RangeNow(), rest) : rest;
    }
    int64_t range = RangeNow();
    const int64_t end = whole >= 0 ? whole : first ? request.wholeSize : -1;
    if (range > 0 && end > held)
        range = std::min(range, end - held);
    else if (range > 0 && !first && whole < 0)
        range = 0;
    return range;
}

Transport::Try Transport::TryOnce(platform::InternetSession& session, const std::string& url,
                                  const FetchRequest& request, DownloadSink& sink,
                                  FunctionRef<void(int64_t)> onRead, const StopFlag& stop,
                                  HeldBody& body) {
    int64_t total = sink.Held();
    if (total == 0)
        body = {};
    auto notOpened = [&] {
        if (session.LastFailurePermanent())
            return Try{Try::Result::Refused, session.LastFailure()};
        // Refused while other connections of ours work: too many of them.
        Try tried{Try::Result::Transient, session.LastFailure()};
        tried.tooMany = OthersInFlight();
        return tried;
    };
    // How soon a range's answer starts, for the length of those to come.
    auto open = [&](const platform::UrlAsk& ask) {
        const auto asked = std::chrono::steady_clock::now();
        std::unique_ptr<platform::UrlHandle> opened = session.OpenUrl(url, ask);
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - asked)
                               .count();
        if (opened && ask.upTo >= 0 && opened->Status() == 206)
            for (int64_t known = quickestAnswerUs_.load();
                 (known == 0 || us < known) &&
                 !quickestAnswerUs_.compare_exchange_weak(known, std::max<int64_t>(us, 1));) {
            }
        return opened;
    };
    // A part of the body: every position asked and answered is the body's,
    // what the sink holds counts from the part's start.
    const bool part = request.partLength >= 0;
    const int64_t base = part ? request.partFrom : 0;
    // Under a limit the body comes in ranges, each paid before it is asked;
    // one that a server sends whole all the same pays as it arrives.
    bool ranged = rate_.Limited() || part;
    for (bool first = true;; first = false) {
        int64_t asked = ranged ? RangeAt(request, total, body.whole, first) : 0;
        if (rate_.Limited())
            rate_.Ahead(asked + kAnswerHeaders, stop);
        stop.ThrowIfStopped();
        // Every part after the first is tied to the version held.
        platform::UrlAsk ask{base + total, asked > 0 ? base + total + asked : -1,
                             total > 0 || part ? body.validator : std::string(), request.fresh};
        std::unique_ptr<platform::UrlHandle> answer = open(ask);
        // An empty body has no range to give; it comes whole when asked so.
        if (answer && first && !part && asked > 0 && total == 0 && answer->Status() == 416) {
            answer.reset();
            rate_.Unused(asked);
            asked = 0;
            ranged = false;
            ask.upTo = -1;
            answer = session.OpenUrl(url, ask);
        }
        if (!answer) {
            rate_.Unused(asked);
            return notOpened();
        }
        if (first)
            platform::DeleteUrlCacheEntry(url);
        const int status = answer->Status();
        const int64_t length = answer->ContentLength();
        AnswerVerdict verdict = ClassifyAnswer(status, base + total, answer->RangeStart());
        if (verdict.kind == AnswerVerdict::Kind::Body && status == 206)
            verdict = JudgeRange({base + total, ask.upTo, body.whole, body.validator},
                                 {answer->RangeStart(), answer->RangeLast(), answer->WholeLength(),
                                  length, answer->Validator()});
        // A part is this part or nothing: not the whole body, nor a range
        // of it from elsewhere.
        if (part && verdict.kind == AnswerVerdict::Kind::Body &&
            (status != 206 || verdict.from != base + total))
            verdict = {AnswerVerdict::Kind::Refused, 0, false,
                       status != 206 ? "the server sends no parts of it (" +
                                           platform::StatusLine(status) + " for a range)"
                                     : "asked for the bytes from " + std::to_string(base + total) +
                                           " on, the server sent a range starting at " +
                                           std::to_string(answer->RangeStart())};
        // Of what was paid for, what this answer brings.
        const int64_t coming = verdict.kind != AnswerVerdict::Kind::Body
                                   ? std::max<int64_t>(length, 0)
                               : status == 206 ? answer->RangeLast() - answer->RangeStart() + 1
                                               : (length >= 0 ? length : asked);
        rate_.Unused(asked - coming);
        if (verdict.kind != AnswerVerdict::Kind::Body)
            return NotTheBody(verdict, *answer, sink);
        const std::string validator = answer->Validator();
        if (verdict.from == 0 && total > 0 && request.onRetry && !validator.empty() &&
            !body.validator.empty() && validator != body.validator)
            request.onRetry("the server has another version of it now (" + validator +
                            ", the bytes held were of " + body.validator +
                            "): taken from its start");
        if (verdict.from == 0)
            body = {};
        total = verdict.from - base;
        sink.Begin(total);
        body.validator = validator;
        if (status == 206) {
            if (answer->WholeLength() >= 0)
                body.whole = answer->WholeLength();
        } else {
            ranged = false; // the whole body comes in this answer
            body.whole = length;
        }
        if (request.sizeLimit >= 0 && body.whole > request.sizeLimit)
            return {Try::Result::Refused,
                    "the body is longer than " + std::to_string(request.sizeLimit) + " bytes"};
        Try read = ReadBody(*answer, request, sink, onRead, stop, total, std::min(asked, coming),
                            status == 206 ? coming : -1);
        if (read.result != Try::Result::Complete)
            return read;
        const int64_t end = part ? request.partLength : body.whole;
        if (!ranged || asked == 0 || (end >= 0 && total >= end)) {
            sink.End();
            return read;
        }
    }
}

// An answer that is not the body: the try's result.
Transport::Try Transport::NotTheBody(const AnswerVerdict& verdict,
                                     const platform::UrlHandle& answer, DownloadSink& sink) {
    switch (verdict.kind) {
    case AnswerVerdict::Kind::Transient: {
        Try tried{Try::Result::Transient, verdict.reason, answer.RetryAfterSeconds()};
        tried.tooMany = verdict.tooMany;
        return tried;
    }
    case AnswerVerdict::Kind::StartOver: // what is held is as long as the body, or longer
        sink.Begin(0);
        return {Try::Result::Transient, verdict.reason};
    case AnswerVerdict::Kind::Refused:
    case AnswerVerdict::Kind::Body:
        break;
    }
    return {Try::Result::Refused, verdict.reason};
}

Transport::Try Transport::ReadBody(platform::UrlHandle& answer, const FetchRequest& request,
                                   DownloadSink& sink, FunctionRef<void(int64_t)> onRead,
                                   const StopFlag& stop, int64_t& total, int64_t prepaid,
                                   int64_t most) {
    const int64_t from = total;
    // A body no longer than what was paid for it costs nothing more, and is
    // read in whole blocks.
    const int64_t length = answer.ContentLength();
    const bool paid = !rate_.Limited() || (length >= 0 && length <= prepaid);
    ArrivalCharge charge(prepaid);
    std::vector<char> block(paid ? request.readSize : rate_.Piece(request.readSize));
    while (true) {
        size_t got = answer.Read(block.data(), block.size());
        // A part that goes on past its named end: what it names is kept, the
        // rest is no part of the body.
        const bool beyond = most >= 0 && total - from + static_cast<int64_t>(got) > most;
        if (beyond)
            got = static_cast<size_t>(most - (total - from));
        total += static_cast<int64_t>(got);
        received_ += static_cast<int64_t>(got);
        if (request.sizeLimit >= 0 && total > request.sizeLimit)
            return {Try::Result::Refused,
                    "the body is longer than " + std::to_string(request.sizeLimit) + " bytes"};
        // Written before anything else is looked at: what arrived is kept,
        // also when the run is being stopped.
        sink.Write(block.data(), got);
        onRead(total);
        if (beyond)
            return {Try::Result::Transient, "the server sent more than the " +
                                                std::to_string(most) +
                                                " bytes its Content-Range names"};
        if (!paid)
            rate_.Took(static_cast<size_t>(charge.Due(total - from, got ? answer.Waiting() : 0)),
                       stop);
        stop.ThrowIfStopped();
        if (got == 0)
            break;
    }
    if (!answer.Complete())
        return {Try::Result::Transient, answer.Failure()};
    return {Try::Result::Complete, ""};
}

} // namespace qm
