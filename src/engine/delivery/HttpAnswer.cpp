#include "engine/delivery/HttpAnswer.h"

#include "platform/Http.h"

#include <algorithm>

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

namespace {

std::string Bytes(int64_t first, int64_t last, int64_t whole) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) +
           (whole >= 0 ? " of " + std::to_string(whole) : std::string());
}

} // namespace

AnswerVerdict JudgeRange(const RangeAsked& asked, const RangeAnswered& answered) {
    using Kind = AnswerVerdict::Kind;
    const int64_t start = answered.start;
    if (answered.last < 0)
        return {Kind::Transient, 0, false, "the server's part names no last byte"};
    const int64_t named = answered.last - start + 1;
    if (answered.length >= 0 && answered.length != named)
        return {Kind::Transient, 0, false,
                "the server's answer holds " + std::to_string(answered.length) +
                    " bytes, its Content-Range names " + std::to_string(named) + " (" +
                    Bytes(start, answered.last, answered.whole) + ")"};
    // The whole body again, as a range from its first byte: nothing held
    // stays, so nothing is spliced.
    if (start != asked.from)
        return {Kind::Body, start, false, ""};
    if (start > 0 && !asked.validator.empty() && !answered.validator.empty() &&
        asked.validator != answered.validator)
        return {Kind::StartOver, 0, false,
                "the server sent part of another version of it (" + answered.validator +
                    ", the bytes held are of " + asked.validator +
                    ") though asked for the rest of the one held: it does not heed If-Range"};
    if (start > 0 && asked.whole >= 0 && answered.whole >= 0 && asked.whole != answered.whole)
        return {Kind::StartOver, 0, false,
                "the server sent part of a body of " + std::to_string(answered.whole) +
                    " bytes, the bytes held are of one of " + std::to_string(asked.whole)};
    const int64_t whole = answered.whole >= 0 ? answered.whole : asked.whole;
    int64_t end = asked.upTo;
    if (whole >= 0)
        end = end >= 0 ? std::min(end, whole) : whole;
    if (end >= 0 && answered.last + 1 < end)
        return {Kind::Transient, 0, false,
                "asked for " + Bytes(start, end - 1, whole) + ", the server sent " +
                    Bytes(start, answered.last, -1)};
    return {Kind::Body, start, false, ""};
}

} // namespace qm
