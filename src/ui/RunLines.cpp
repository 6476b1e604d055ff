/*
 * Puts a run into two lines of text. Started clears everything, Bytes rewrites the first line as
 * data comes in, Problem remembers the latest message, and Finished replaces the progress with the
 * outcome. From then on Bytes and Problem change nothing until the next Started. Failures are
 * worded by FailureInWords, which uses the small helpers to shorten the transport's reason and
 * name the server. Nothing here locks, so the calls on one object have to come from one thread.
 */
#include "ui/RunLines.h"

#include <array>

namespace qm::ui {

namespace {

bool Holds(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The transports' own words for the commonest ways a server is not reached
// (libcurl's, WinInet's codes), said as a player would.
std::string WhyNoAnswer(const std::string& reason) {
    struct Cause {
        std::array<const char*, 3> marks;
        const char* words;
    };
    static const Cause causes[] = {
        {{"Couldn't connect", "Connection refused", "(error 12029)"}, "refused the connection"},
        {{"resolve host", "(error 12007)", "Could not resolve"}, "is a name no server has"},
        {{"timed out", "Timeout", "(error 12002)"}, "did not answer in time"},
        {{"SSL", "TLS", "(error 12157)"}, "did not answer in https (is it an http server?)"},
    };
    // The first row with a matching mark wins, so "SSL connection timed out" is told as no answer
    // in time, not as an https problem. The search minds upper and lower case. An empty result
    // tells the caller to show the reason itself.
    for (const Cause& cause : causes)
        for (const char* mark : cause.marks)
            if (Holds(reason, mark))
                return cause.words;
    return std::string();
}

// The detail without the count of tries, which tells a player nothing.
std::string Detail(std::string reason) {
    static const std::string kTries = " tries)";
    // "Timeout was reached (3 tries)" becomes "Timeout was reached". Other endings stay, such as
    // "(error 12029)", which WhyNoAnswer looks for.
    const size_t open = reason.rfind(" (");
    if (open != std::string::npos && reason.size() >= open + kTries.size() &&
        reason.compare(reason.size() - kTries.size(), kTries.size(), kTries) == 0)
        reason.erase(open);
    return reason;
}

bool IsServerAddress(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

std::string Plural(int64_t count, const char* one) {
    return GroupedCount(count) + " " + one + (count == 1 ? "" : "s");
}

} // namespace

std::string ServerOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const size_t start = scheme + 3;
    std::string host = url.substr(start, url.find_first_of("/?#", start) - start);
    if (const size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    const bool bracketed = !host.empty() && host.front() == '[';
    // The colons inside a bracketed IPv6 address are no port mark: "[::1]" still gets a port,
    // while "[::1]:8080" keeps its own.
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos || (bracketed && host.back() == ']'))
        host += url.compare(0, scheme, "https") == 0 ? ":443" : ":80";
    return host;
}

std::string FailureInWords(const Failure& f) {
    const std::string detail = Detail(f.reason);
    // Checked before the kind, so a wrong setting is named whatever the failure was.
    if (!f.url.empty() && !IsServerAddress(f.url))
        return "UpdatesUrl in _settings.ini is no server's address (http://...): " + detail;
    switch (f.kind) {
    case FailureKind::Unreachable: {
        const std::string why = WhyNoAnswer(detail);
        return "the update server does not answer: " + ServerOf(f.url) +
               (why.empty() ? ": " + detail : " " + why);
    }
    case FailureKind::Refused:
        return "the update server does not give " + f.file + ": " + detail;
    case FailureKind::NotUnpacked:
        return "the update server sent a damaged " + f.file + ": " + detail;
    case FailureKind::Mismatch:
        return "the update server sent another " + f.file + " than its list names";
    case FailureKind::NotWritten:
        return "a file of the game could not be written: " + f.file + ": " + detail;
    case FailureKind::DiskFull: // the system's words begin with it already
        return "the disk is full: " +
               (detail.rfind("disk full: ", 0) == 0 ? detail.substr(11) : detail);
    case FailureKind::FolderNotMade:
        return "a folder of the game could not be made: " + f.file + ": " + detail;
    case FailureKind::NotRead:
        return "a file of the game could not be read: " + f.file + ": " + detail;
    }
    return detail;
}

void RunLines::Started() {
    *this = RunLines();
}

void RunLines::Bytes(Clock::time_point when, int64_t done, int64_t planned) {
    // Bytes reported after the end must not overwrite the outcome, and without a planned total
    // there is no progress to show.
    if (over_ || planned <= 0)
        return;
    rate_.Add(when, done);
    first_ = ProgressFacts(done, planned, rate_.Rate());
    second_.clear();
}

// A failed run tells at its end that its revision is not stored: the
// reason is the line before.
void RunLines::Problem(const std::string& line) {
    if (!over_ && !Holds(line, " is not stored: "))
        lastProblem_ = line;
}

void RunLines::Finished(const RunSummary& s, bool failed, const std::string& logFile) {
    over_ = true;
    second_.clear();
    if (failed) {
        // What stopped the run outranks the single failures, and the last problem serves only when
        // neither is there. Three failures give the first one's sentence and " (and 2 files
        // more)".
        if (s.stoppedBy)
            first_ = FailureInWords(*s.stoppedBy);
        else if (!s.failures.empty())
            first_ = FailureInWords(s.failures.front()) +
                     (s.failures.size() > 1
                          ? " (and " + Plural(static_cast<int64_t>(s.failures.size()) - 1, "file") +
                                " more)"
                          : std::string());
        else
            first_ = lastProblem_;
        second_ = "More in the log: " + logFile;
    } else if (s.fetched > 0) {
        first_ =
            Plural(s.fetched, "file") + " fetched, " + HumanBytes(static_cast<double>(s.bytes));
    } else {
        first_ = Plural(s.checked, "file") + " checked, all good";
    }
}

} // namespace qm::ui
