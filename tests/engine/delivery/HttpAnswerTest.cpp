// Every status the transport may meet, and what it makes of it.
#include "engine/delivery/HttpAnswer.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Calls ClassifyAnswer with a status, the bytes already held and the start of the range the server
// sent, -1 where it sent none. Other client errors are final, while 408, 429 and the 5xx rows are
// worth another try.
TEST(HttpAnswer, EveryStatusHasItsVerdict) {
    using K = AnswerVerdict::Kind;
    struct Case {
        int status;
        int64_t held;
        int64_t rangeStart;
        K kind;
        // The offset at which the body's first byte belongs. A 206 starting at 0 is taken as the
        // whole again though 500 bytes are held; one starting at 100 fits neither and is refused.
        int64_t from;
        // Set for 429 and 503 alone; 408, 500 and 502 are just as transient but do not speak of
        // too many requests.
        bool tooMany;
        const char* reason;
    } cases[] = {
        {200, 0, -1, K::Body, 0, false, ""},
        {200, 500, -1, K::Body, 0, false, ""}, // the whole file again: what was held goes
        {0, 0, -1, K::Body, 0, false, ""},     // a protocol without statuses
        {206, 500, 500, K::Body, 500, false, ""},
        {206, 500, 0, K::Body, 0, false, ""},
        {206, 500, 100, K::Refused, 0, false,
         "asked for the bytes from 500 on, the server sent a range starting at 100"},
        {416, 500, -1, K::StartOver, 0, false,
         "the server has no bytes from 500 on (416 Range Not Satisfiable)"},
        {416, 0, -1, K::Refused, 0, false, "the server answered 416 Range Not Satisfiable"},
        {404, 0, -1, K::Refused, 0, false, "the server answered 404 Not Found"},
        {403, 0, -1, K::Refused, 0, false, "the server answered 403 Forbidden"},
        {407, 0, -1, K::Refused, 0, false,
         "a proxy on the way asks for credentials (407 Proxy Authentication Required)"},
        {408, 0, -1, K::Transient, 0, false, "the server answered 408 Request Timeout"},
        {429, 0, -1, K::Transient, 0, true, "the server answered 429 Too Many Requests"},
        {500, 0, -1, K::Transient, 0, false, "the server answered 500 Internal Server Error"},
        {502, 0, -1, K::Transient, 0, false, "the server answered 502 Bad Gateway"},
        {503, 0, -1, K::Transient, 0, true, "the server answered 503 Service Unavailable"},
    };
    for (const Case& c : cases) {
        // With 416 the held count decides: with 500 bytes held, starting over from nothing may
        // still work, but with none held there is nothing left to drop, and it is refused.
        const AnswerVerdict verdict = ClassifyAnswer(c.status, c.held, c.rangeStart);
        SCOPED_TRACE(c.status);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.from, c.from);
        EXPECT_EQ(verdict.tooMany, c.tooMany);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

// A 206 in answer to a range: read where it is the part asked for (or the
// whole again from its first byte), else tried again from what is held, or
// from the start where it is part of another version than the one held.
TEST(HttpAnswer, APartIsReadOnlyWhereItIsThePartAsked) {
    using K = AnswerVerdict::Kind;
    // First byte, end, whole length and validator. The end is exclusive, so 100 to 200 asks for
    // bytes 100-199.
    const RangeAsked rest{100, 200, 1000, "\"a\""};
    const struct {
        const char* what;
        RangeAsked asked;
        // First byte, last byte, whole length, length of this body and validator. The last byte is
        // inclusive, unlike the asked end, so 100 to 199 names 199 - 100 + 1 = 100 bytes. A whole
        // or body length of -1 is unknown and is not held against the answer, as is an empty
        // validator.
        RangeAnswered answered;
        K kind;
        int64_t from;
        const char* reason;
    } cases[] = {
        {"as asked", rest, {100, 199, 1000, 100, "\"a\""}, K::Body, 100, ""},
        {"the last part, shorter than asked",
         {900, 1100, 1000, "\"a\""},
         {900, 999, 1000, 100, "\"a\""},
         K::Body,
         900,
         ""},
        {"the rest, not ranged", {100, -1, -1, ""}, {100, 999, 1000, 900, ""}, K::Body, 100, ""},
        {"the whole again from its first byte",
         rest,
         {0, 999, 1000, 1000, "\"b\""},
         K::Body,
         0,
         ""},
        {"without validators", {100, 200, -1, ""}, {100, 199, 1000, -1, ""}, K::Body, 100, ""},
        {"one byte of it",
         rest,
         {100, 100, 1000, 1, "\"a\""},
         K::Transient,
         0,
         "asked for bytes 100-199 of 1000, the server sent bytes 100-100"},
        {"the rest, cut short",
         {100, -1, -1, ""},
         {100, 499, 1000, 400, ""},
         K::Transient,
         0,
         "asked for bytes 100-999 of 1000, the server sent bytes 100-499"},
        {"an empty body for one byte",
         rest,
         {100, 100, 1000, 0, "\"a\""},
         K::Transient,
         0,
         "the server's answer holds 0 bytes, its Content-Range names 1 (bytes 100-100 of 1000)"},
        {"longer than it names",
         rest,
         {100, 199, 1000, 1100, "\"a\""},
         K::Transient,
         0,
         "the server's answer holds 1100 bytes, its Content-Range names 100 (bytes 100-199 of "
         "1000)"},
        {"no last byte",
         rest,
         {100, -1, 1000, 100, "\"a\""},
         K::Transient,
         0,
         "the server's part names no last byte"},
        {"another version",
         rest,
         {100, 199, 1000, 100, "\"b\""},
         K::StartOver,
         0,
         "the server sent part of another version of it (\"b\", the bytes held are of \"a\") "
         "though asked for the rest of the one held: it does not heed If-Range"},
        {"a body of another length",
         rest,
         {100, 199, 2000, 100, "\"a\""},
         K::StartOver,
         0,
         "the server sent part of a body of 2000 bytes, the bytes held are of one of 1000"},
    };
    for (const auto& c : cases) {
        // The body's length is checked against the named range before that range is checked
        // against the one asked: bytes 100-100 with an empty body are reported for the length,
        // with one byte for the short range. A range asked past the end is cut to the whole
        // length, so 900 to 1100 of 1000 is met by 900-999.
        const AnswerVerdict verdict = JudgeRange(c.asked, c.answered);
        EXPECT_EQ(verdict.kind, c.kind) << c.what;
        // Only an accepted body has an offset other than 0. Validator "b" is accepted when the
        // answer starts at byte 0, since nothing held is joined to it, but from byte 100 it would
        // mix two versions and means starting over.
        EXPECT_EQ(verdict.from, c.from) << c.what;
        EXPECT_EQ(verdict.reason, c.reason) << c.what;
    }
}

} // namespace
} // namespace qm
