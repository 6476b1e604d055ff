// What the transport makes of a server's answer before it reads a byte of
// the body: the body it asked for, a trouble worth another try, or a
// refusal that another try would meet again. A plain function, so that
// every status the transport may meet is pinned down in one table.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

struct AnswerVerdict {
    enum class Kind {
        Body,      // the body follows, from byte `from` on
        Transient, // worth another try, later
        StartOver, // worth another try, with what is held dropped first
        Refused,   // not the file, whatever the next try
    } kind = Kind::Body;
    int64_t from = 0;
    // The server has too many connections of ours: fewer from now on.
    bool tooMany = false;
    // Why it is not the body, in words.
    std::string reason;
};

// `status` as the server answered (0: a protocol without statuses), `held`
// the bytes asked not to be sent again (a Range request from there), and
// `rangeStart` where a 206 answer's range begins.
AnswerVerdict ClassifyAnswer(int status, int64_t held, int64_t rangeStart);

// A request for a part of a body, and what is known of the body it goes on.
struct RangeAsked {
    int64_t from = 0;  // the bytes held so far, not asked again
    int64_t upTo = -1; // the end asked for, not included; -1: the end of the body
    int64_t whole = -1;
    std::string validator; // of the version held; empty: not known
};

// A 206 answer to it, as its headers describe it.
struct RangeAnswered {
    int64_t start = -1, last = -1, whole = -1; // its Content-Range
    int64_t length = -1;                       // its Content-Length
    std::string validator;
};

// Whether a 206 that ClassifyAnswer found to start in its place may be read:
// the body (from where it starts); another try from what is held, where it
// names fewer bytes than were asked for or holds another number of bytes
// than it names; another try from the start, where it is part of another
// version than the one held (a server that does not heed If-Range), so that
// no body is ever made of two.
AnswerVerdict JudgeRange(const RangeAsked& asked, const RangeAnswered& answered);

} // namespace qm
