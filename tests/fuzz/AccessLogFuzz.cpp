// Arbitrary bytes as an access log, line by line. A line read is made of
// the line's own bytes; the report's JSON always parses, and its page and
// its text for a terminal carry none of the log's markup or control bytes.
#include "fuzz/Require.h"
#include "tools/publish/AccessLog.h"
#include "tools/publish/UsageReport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using qm::fuzz::Require;

bool Inside(std::string_view line, const std::string& part) {
    return line.find(part) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    qm::publish::UsageCounter counter;
    int64_t starts = 0;
    for (size_t at = 0; at <= input.size();) {
        const size_t end = std::min(input.find('\n', at), input.size());
        const std::string_view line = input.substr(at, end - at);
        at = end + 1;
        counter.Add(line);
        const auto read = qm::publish::ParseAccessLine(line);
        if (!read)
            continue;
        Require(read->status >= 100 && read->status <= 999 && read->bytes >= 0);
        Require(!read->path.empty() && read->path[0] == '/' && Inside(line, read->path) &&
                Inside(line, read->query) && Inside(line, read->method));
        if (const auto start = qm::publish::StartOf(*read)) {
            Require(start->revision >= 0);
            ++starts;
        }
    }
    const qm::publish::UsageReport report = counter.Result();
    int64_t counted = 0;
    for (const auto& s : report.starts)
        counted += s.count;
    Require(counted == starts);

    const nlohmann::json json = nlohmann::json::parse(qm::publish::ReportJson(report));
    Require(json["starts"].size() == report.starts.size());
    for (const std::string& text :
         {qm::publish::ReportHtml(report), qm::publish::ReportText(report)})
        for (const unsigned char c : text)
            Require(c == '\n' || (c >= 0x20 && c < 0x7f));
    return 0;
}
