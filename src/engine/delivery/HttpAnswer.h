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

} // namespace qm
