// One line of a web server's access log in the combined format, which nginx
// writes by default and Apache as "combined":
//   host ident user [03/Jan/2027:22:13:01 +0000] "GET /path?query HTTP/1.1" status bytes "referer"
//   "agent"
// A log is what anyone on the internet wrote into it: a line that is not of
// this form is no line, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::publish {

struct AccessLine {
    std::string day;    // "2027-01-03", in the server's own time zone
    std::string method; // "GET"
    std::string path;   // as asked, without the query
    std::string query;  // after the "?", empty where there is none
    int status = 0;
    int64_t bytes = 0; // the body's bytes ("-": none)
};

std::optional<AccessLine> ParseAccessLine(std::string_view line);

// The value of `key` in a query ("a=1&b=2"); none where it is not there.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key);

// What a request asked for, by the names the publisher writes.
enum class ServedKind { Pointer, List, Patch, Object, Plain, Other };
ServedKind KindOf(std::string_view path);
const char* KindName(ServedKind kind);

// A start, where `line` is one: a launcher's request for a pointer that
// names the revision it held and its channel.
struct Start {
    int32_t revision = 0;
    std::string channel;
};
std::optional<Start> StartOf(const AccessLine& line);

} // namespace qm::publish
