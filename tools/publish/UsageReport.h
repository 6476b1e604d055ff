// Who has updated, read from the update server's access log: the starts per
// day by the revision they held and their channel, the share on the newest
// revision, the bytes served by kind, the names that failed.
#pragma once

#include "tools/publish/AccessLog.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm::publish {

struct UsageReport {
    // (channel, revision held)
    using Key = std::pair<std::string, int32_t>;
    struct StartCount {
        int32_t revision = 0;
        std::string channel;
        int64_t count = 0;
    };
    // By channel, then revision.
    std::vector<StartCount> starts;
    // Day ("2027-01-03") -> (channel, revision) -> starts, the days in order.
    std::map<std::string, std::map<Key, int64_t>> startsByDay;
    // Channel -> the highest revision a start of it held: the newest that
    // the log can tell of (players who updated to it have to start again
    // to be seen holding it).
    std::map<std::string, int32_t> newest;
    // Release -> kind -> body bytes; a line counts for the newest revision
    // that a start of the live channel had held by then (0: before any).
    std::map<int32_t, std::map<ServedKind, int64_t>> bytes;
    // Name asked -> status -> answers, for 404 and every 5xx.
    std::map<std::string, std::map<int, int64_t>> failures;
    // Starts of launchers that name no revision: earlier releases', whose
    // request for the pointer carries none, or who ask for the plain list
    // with no query at all.
    int64_t unnamedStarts = 0;
    int64_t lines = 0;
    int64_t unread = 0; // lines of no combined form

    // The share of a channel's starts, all days or one day's, that held
    // its newest revision; 0 without a start.
    double ShareOnNewest(const std::string& channel) const;
    double ShareOnNewest(const std::string& channel, const std::string& day) const;
};

// Takes a log line by line, in the order written.
class UsageCounter {
public:
    void Add(std::string_view line);
    UsageReport Result() const;

private:
    UsageReport report_;
    std::map<UsageReport::Key, int64_t> starts_;
    int32_t liveNewest_ = 0;
};

// For a person on a terminal; a log's own text in it cannot move the
// cursor or change colours.
std::string ReportText(const UsageReport& report);
// One JSON object: "starts" is a list of {"revision", "channel", "count"}.
std::string ReportJson(const UsageReport& report);
// A page of its own (no script, no font or picture from elsewhere) with
// the share on the newest over time drawn in SVG.
std::string ReportHtml(const UsageReport& report);

} // namespace qm::publish
