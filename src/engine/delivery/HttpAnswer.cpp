#include "engine/delivery/HttpAnswer.h"

#include "platform/Http.h"

namespace qm {

namespace {

// Words for an answer that is not the file.
std::string Answered(int status) {
    if (status == 407)
        return "a proxy on the way asks for credentials (" + platform::StatusLine(status) + ")";
    return "the server answered " + platform::StatusLine(status);
}

} // namespace

AnswerVerdict ClassifyAnswer(int status, int64_t held, int64_t rangeStart) {
    using Kind = AnswerVerdict::Kind;
    // Too busy, too many connections of ours, or too slow to read the
    // request: worth another try, later, and with fewer connections.
    if (status >= 500 || status == 408 || status == 429)
        return {Kind::Transient, 0, status == 503 || status == 429, Answered(status)};
    // What we hold is already as long as the file, or longer: whatever it
    // is, the next try starts over.
    if (status == 416 && held > 0)
        return {Kind::StartOver, 0, false,
                "the server has no bytes from " + std::to_string(held) + " on (" +
                    platform::StatusLine(status) + ")"};
    // The rest as asked, or the whole file again (a range from 0).
    if (status == 206) {
        if (rangeStart != held && rangeStart != 0)
            return {Kind::Refused, 0, false,
                    "asked for the bytes from " + std::to_string(held) +
                        " on, the server sent a range starting at " + std::to_string(rangeStart)};
        return {Kind::Body, rangeStart, false, ""};
    }
    if (status != 0 && status != 200)
        return {Kind::Refused, 0, false, Answered(status)};
    return {Kind::Body, 0, false, ""};
}

} // namespace qm
