// Every status the transport may meet, and what it makes of it.
#include "engine/delivery/HttpAnswer.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(HttpAnswer, EveryStatusHasItsVerdict) {
    using K = AnswerVerdict::Kind;
    struct Case {
        int status;
        int64_t held;
        int64_t rangeStart;
        K kind;
        int64_t from;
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
        const AnswerVerdict verdict = ClassifyAnswer(c.status, c.held, c.rangeStart);
        SCOPED_TRACE(c.status);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.from, c.from);
        EXPECT_EQ(verdict.tooMany, c.tooMany);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

} // namespace
} // namespace qm
