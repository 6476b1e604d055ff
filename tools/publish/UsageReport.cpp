/*
 * Counts what access log lines tell and renders the counts as text, JSON or an HTML page.
 * UsageCounter::Add parses one line at a time and updates the running totals; Result then copies
 * them and fills the list of starts, which the channel list and the overall share are read from.
 * Lines have to be added in the order written, because bytes are booked under the highest live
 * revision seen so far. The text and the page rank the failures and cut the list, while the JSON
 * gives them in full.
 */
#include "tools/publish/UsageReport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

namespace qm::publish {

namespace {

// Other refusals, such as 403, are no failures here. The headings that say "404, 5xx" describe
// this test and have to change with it.
bool IsFailure(int status) {
    return status == 404 || (status >= 500 && status <= 599);
}

// The live channel has the empty name. The label is for people only: the JSON keeps the empty
// string.
std::string ChannelLabel(const std::string& channel) {
    return channel.empty() ? "(live)" : channel;
}

// Control characters and bytes above ASCII shown as \xNN: a name in a log
// is anyone's.
std::string Printable(const std::string& text) {
    std::string out;
    // Read as unsigned, since a negative char would fail the range test and then print
    // sign-extended, as \xffffffe9 instead of \xe9. An escape byte comes out as the four
    // characters \x1b.
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Both kinds of quote are replaced too, so the result can stand in an attribute value as well as
// between tags. Byte 0xe9 becomes the numeric reference for 233.
std::string HtmlEscaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // What is no text (control bytes, bytes above ASCII, which need
            // not make UTF-8) is written as its code.
            if (c < 0x20 || c >= 0x7f)
                out += "&#" + std::to_string(c) + ";";
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

// Takes a share from 0 to 1: 0.125 gives "12.5 %". The longest result in that range, "100.0 %",
// fits the buffer easily.
std::string Percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", share * 100);
    return text;
}

// Reads the starts that Result fills in. Add records a channel's newest revision in the same
// branch as its start, so the callers' newest.at(channel) finds an entry for each name returned
// here.
std::set<std::string> Channels(const UsageReport& report) {
    std::set<std::string> channels;
    for (const auto& s : report.starts)
        channels.insert(s.channel);
    return channels;
}

// The failures, the most answered first.
std::vector<std::pair<std::string, int64_t>> FailuresByCount(const UsageReport& report) {
    // A name weighs the sum over its statuses: three answers of 404 and two of 500 make 5.
    std::vector<std::pair<std::string, int64_t>> names;
    for (const auto& [name, byStatus] : report.failures) {
        int64_t n = 0;
        for (const auto& [status, count] : byStatus)
            n += count;
        names.emplace_back(name, n);
    }
    // The names arrive in the map's order, and the stable sort keeps that order among equal
    // counts, so the same log gives the same report.
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return names;
}

// Three answers of 404 and one of 502 give "3 x 404, 1 x 502", in ascending order of status.
std::string StatusCounts(const std::map<int, int64_t>& byStatus) {
    std::string text;
    for (const auto& [status, count] : byStatus)
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(status);
    return text;
}

// Limits the text and the HTML page alike; the JSON is not cut.
constexpr size_t kFailuresShown = 20;

// Asked only about lines that StartOf did not take, so no start is counted twice. A list request
// with any query at all does not count, nor does a method other than GET.
bool IsUnnamedStart(const AccessLine& line) {
    if (line.method != "GET")
        return false;
    const ServedKind kind = KindOf(line.path);
    return (kind == ServedKind::Pointer && !QueryValue(line.query, "rev")) ||
           (kind == ServedKind::List && line.query.empty());
}

} // namespace

// Depends on the list that Result fills. With 30 starts at revision 7, the newest, and 10 at
// revision 6, the share is 30 / 40 = 0.75.
double UsageReport::ShareOnNewest(const std::string& channel) const {
    int64_t all = 0, onNewest = 0;
    const auto it = newest.find(channel);
    for (const StartCount& s : starts)
        if (s.channel == channel) {
            all += s.count;
            if (it != newest.end() && s.revision == it->second)
                onNewest += s.count;
        }
    return all == 0 ? 0 : static_cast<double>(onNewest) / static_cast<double>(all);
}

// The newest revision is that of the whole log, not of the day. If it is 7, a day whose starts all
// held 6 gives 0, and a later day with two starts on 6 and six on 7 gives 0.75.
double UsageReport::ShareOnNewest(const std::string& channel, const std::string& day) const {
    const auto d = startsByDay.find(day);
    const auto it = newest.find(channel);
    if (d == startsByDay.end() || it == newest.end())
        return 0;
    int64_t all = 0, onNewest = 0;
    for (const auto& [key, count] : d->second)
        if (key.first == channel) {
            all += count;
            if (key.second == it->second)
                onNewest += count;
        }
    return all == 0 ? 0 : static_cast<double>(onNewest) / static_cast<double>(all);
}

void UsageCounter::Add(std::string_view text) {
    // Counted before parsing, so the total includes the lines that cannot be read; those add to
    // nothing else but the unread count.
    ++report_.lines;
    const std::optional<AccessLine> line = ParseAccessLine(text);
    if (!line) {
        ++report_.unread;
        return;
    }
    if (const std::optional<Start> start = StartOf(*line)) {
        const UsageReport::Key key{start->channel, start->revision};
        ++starts_[key];
        ++report_.startsByDay[line->day][key];
        // try_emplace stores this start's revision only if the channel is new and otherwise yields
        // the entry already there. The maximum then lets it rise but never fall when a player with
        // an older revision starts later.
        int32_t& newest = report_.newest.try_emplace(start->channel, start->revision).first->second;
        newest = std::max(newest, start->revision);
        // Raised before the bytes below are booked, so the line that first shows a revision
        // already counts for it. If the highest was 11 and a live start holds 12, this line and
        // those after it go under 12. Starts of other channels leave it alone.
        if (start->channel.empty())
            liveNewest_ = std::max(liveNewest_, start->revision);
    } else if (IsUnnamedStart(*line)) {
        ++report_.unnamedStarts;
    }
    // A log's numbers are what anyone wrote: the total stops at the most
    // it can hold rather than wrap.
    int64_t& bytes = report_.bytes[liveNewest_][KindOf(line->path)];
    // Comparing with the room left avoids the signed overflow that adding first would risk. With
    // 10 left below the maximum, a line of 25 bytes sets the total to the maximum.
    bytes = line->bytes > INT64_MAX - bytes ? INT64_MAX : bytes + line->bytes;
    // The bytes of a failed answer have been counted above as well. The key is the path without
    // its query, so requests that differ only in the query fall under one name.
    if (IsFailure(line->status))
        ++report_.failures[line->path][line->status];
}

// Works on a copy, so lines may still be added and the result taken again. The map's order,
// channel and then revision, becomes the order of the list.
UsageReport UsageCounter::Result() const {
    UsageReport report = report_;
    for (const auto& [key, count] : starts_)
        report.starts.push_back({key.second, key.first, count});
    return report;
}

std::string ReportText(const UsageReport& r) {
    std::string out = "starts by the revision held before updating (" + std::to_string(r.lines) +
                      " log lines, " + std::to_string(r.unread) + " of no combined form):\n";
    char row[160];
    for (const auto& [day, counts] : r.startsByDay)
        for (const auto& [key, count] : counts) {
            // int64_t is a different type from platform to platform; the cast makes the argument
            // match %lld.
            std::snprintf(row, sizeof row, "  %s  %-16s revision %-6d %8lld\n", day.c_str(),
                          ChannelLabel(key.first).c_str(), key.second,
                          static_cast<long long>(count));
            out += row;
        }
    for (const std::string& channel : Channels(r))
        out += ChannelLabel(channel) + ": " + Percent(r.ShareOnNewest(channel)) +
               " of starts held revision " + std::to_string(r.newest.at(channel)) +
               ", the newest a start held\n";
    if (r.unnamedStarts > 0)
        out += std::to_string(r.unnamedStarts) +
               " starts of launchers that name no revision (earlier releases)\n";
    out += "bytes served by release (the newest revision a live start held by then):\n";
    for (const auto& [release, kinds] : r.bytes) {
        out += "  revision " + std::to_string(release) + ":";
        for (const auto& [kind, bytes] : kinds)
            out += std::string(" ") + KindName(kind) + " " + std::to_string(bytes);
        out += "\n";
    }
    // Holds the names as they were logged. They are made printable only when written, since the
    // changed form would not be found in r.failures.
    const auto failures = FailuresByCount(r);
    if (!failures.empty())
        out += "failures by name (404, 5xx)" +
               std::string(failures.size() > kFailuresShown ? ", the most frequent:" : ":") + "\n";
    for (size_t i = 0; i < failures.size() && i < kFailuresShown; ++i)
        out += "  " + Printable(failures[i].first) + ": " +
               StatusCounts(r.failures.at(failures[i].first)) + "\n";
    return out;
}

// Channel names and paths go in raw, and escaping is left to the JSON library. Maps with compound
// keys become lists of objects, one for each count.
std::string ReportJson(const UsageReport& r) {
    using nlohmann::json;
    json out = json::object();
    out["lines"] = r.lines;
    out["unread"] = r.unread;
    json starts = json::array();
    for (const auto& s : r.starts)
        starts.push_back({{"revision", s.revision}, {"channel", s.channel}, {"count", s.count}});
    out["starts"] = std::move(starts);
    out["unnamedStarts"] = r.unnamedStarts;
    json days = json::array();
    for (const auto& [day, counts] : r.startsByDay)
        for (const auto& [key, count] : counts)
            days.push_back(
                {{"day", day}, {"revision", key.second}, {"channel", key.first}, {"count", count}});
    out["startsByDay"] = std::move(days);
    json newest = json::array();
    for (const auto& [channel, revision] : r.newest)
        newest.push_back(
            {{"channel", channel}, {"revision", revision}, {"share", r.ShareOnNewest(channel)}});
    out["newest"] = std::move(newest);
    // Only kinds that occurred appear under a release, whereas the HTML table fills the others
    // with 0.
    json bytes = json::array();
    for (const auto& [release, kinds] : r.bytes) {
        json byKind = json::object();
        for (const auto& [kind, n] : kinds)
            byKind[KindName(kind)] = n;
        bytes.push_back({{"revision", release}, {"bytes", std::move(byKind)}});
    }
    out["bytesByRelease"] = std::move(bytes);
    json failures = json::array();
    for (const auto& [name, byStatus] : r.failures)
        for (const auto& [status, count] : byStatus)
            failures.push_back({{"name", name}, {"status", status}, {"count", count}});
    out["failures"] = std::move(failures);
    // A name in a log need not be UTF-8: what is not is replaced, never
    // refused.
    return out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// The share on the newest, a line per channel, over the days of the log.
std::string SharePlot(const UsageReport& r) {
    // The margins leave a plot of 580 by 200: 640 - 48 - 12 across and 240 - 12 - 28 down.
    constexpr int kWidth = 640, kHeight = 240, kLeft = 48, kBottom = 28, kTop = 12, kRight = 12;
    static constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c",
                                               "#9467bd", "#ff7f0e", "#8c564b"};
    // The days of all channels together, so that the lines share one axis. A channel without a
    // start on one of them is drawn at 0 there.
    std::vector<std::string> days;
    for (const auto& [day, counts] : r.startsByDay)
        days.push_back(day);
    const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
    // A single day sits in the middle, at 338, because the division by days.size() - 1 would
    // otherwise be by zero. Three days fall at 48, 338 and 628.
    auto x = [&](size_t i) {
        return kLeft + (days.size() < 2 ? plotW / 2
                                        : plotW * static_cast<double>(i) /
                                              static_cast<double>(days.size() - 1));
    };
    // SVG counts downwards from the top, hence 1 - share: a full share lies at 12, three quarters
    // at 62 and none at 212.
    auto y = [&](double share) { return kTop + plotH * (1 - share); };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
                      "\" role=\"img\" aria-label=\"share of starts on the newest revision\">\n";
    char line[256];
    // Grid lines at 0, 25, 50, 75 and 100 %. The label's offset of 4 downwards sets its middle,
    // not its baseline, about level with the line.
    for (int pct = 0; pct <= 100; pct += 25) {
        std::snprintf(
            line, sizeof line,
            "<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
            "<text x=\"%d\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">%d %%</text>\n",
            kLeft, kWidth - kRight, y(pct / 100.0), y(pct / 100.0), kLeft - 4, y(pct / 100.0) + 4,
            pct);
        svg += line;
    }
    // Without a day, front() and back() would have nothing to refer to; the plot then keeps its
    // grid alone.
    if (!days.empty()) {
        std::snprintf(line, sizeof line,
                      "<text x=\"%.1f\" y=\"%d\" font-size=\"11\">%s</text>"
                      "<text x=\"%.1f\" y=\"%d\" font-size=\"11\" text-anchor=\"end\">%s</text>\n",
                      x(0), kHeight - 8, HtmlEscaped(days.front()).c_str(), x(days.size() - 1),
                      kHeight - 8, HtmlEscaped(days.back()).c_str());
        svg += line;
    }
    // Channels come sorted by name, so the colours follow that order, and a seventh channel takes
    // the first colour again.
    size_t colour = 0;
    for (const std::string& channel : Channels(r)) {
        std::string points;
        for (size_t i = 0; i < days.size(); ++i) {
            std::snprintf(line, sizeof line, "%s%.1f,%.1f", points.empty() ? "" : " ", x(i),
                          y(r.ShareOnNewest(channel, days[i])));
            points += line;
        }
        // The increment happens here, so the legend below counts from 1: its first row is at 12 +
        // 14 = 26 and the next at 40.
        const char* c = kColours[colour++ % std::size(kColours)];
        svg += std::string("<polyline fill=\"none\" stroke-width=\"2\" stroke=\"") + c +
               "\" points=\"" + points + "\"><title>" + HtmlEscaped(ChannelLabel(channel)) +
               "</title></polyline>\n";
        std::snprintf(line, sizeof line,
                      "<text x=\"%d\" y=\"%zu\" font-size=\"11\" text-anchor=\"end\" "
                      "fill=\"%s\">",
                      kWidth - kRight - 4, kTop + 14 * colour, c);
        // The label is appended to the string, not printed into the fixed buffer, because a
        // channel name has no known length and a cut would lose the closing tag.
        svg += line + HtmlEscaped(ChannelLabel(channel)) + "</text>\n";
    }
    return svg + "</svg>\n";
}

} // namespace

// Text from the log goes through HtmlEscaped before it joins the page, as a requested path may
// hold angle brackets or quotes. Keep to that for any column added.
std::string ReportHtml(const UsageReport& r) {
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Who has "
                       "updated</title>\n<style>body{font-family:sans-serif;margin:2em}"
                       "table{border-collapse:collapse}td,th{border:1px solid #ccc;"
                       "padding:2px 8px;text-align:right}</style></head><body>\n"
                       "<h1>Who has updated</h1>\n<h2>Share of starts on the newest revision, by "
                       "day</h2>\n";
    page += SharePlot(r);
    page += "<ul>\n";
    for (const std::string& channel : Channels(r))
        page += "<li>" + HtmlEscaped(ChannelLabel(channel)) + ": " +
                HtmlEscaped(Percent(r.ShareOnNewest(channel))) + " of starts held revision " +
                std::to_string(r.newest.at(channel)) + "</li>\n";
    if (r.unnamedStarts > 0)
        page += "<li>" + std::to_string(r.unnamedStarts) +
                " starts of launchers that name no revision (earlier releases)</li>\n";
    page += "</ul>\n<h2>Starts by the revision held before updating</h2>\n<table><tr><th>day</"
            "th><th>channel</th><th>revision</th><th>starts</th></tr>\n";
    for (const auto& [day, counts] : r.startsByDay)
        for (const auto& [key, count] : counts)
            page += "<tr><td>" + HtmlEscaped(day) + "</td><td>" +
                    HtmlEscaped(ChannelLabel(key.first)) + "</td><td>" +
                    std::to_string(key.second) + "</td><td>" + std::to_string(count) +
                    "</td></tr>\n";
    page += "</table>\n<h2>Bytes served by release</h2>\n<table><tr><th>revision</th>";
    // The heading and the rows both walk this array, which keeps the cells under their titles. A
    // kind left out of it would be missing from the page although it is counted.
    static constexpr ServedKind kKinds[] = {ServedKind::Pointer, ServedKind::List,
                                            ServedKind::Patch,   ServedKind::Object,
                                            ServedKind::Plain,   ServedKind::Other};
    for (const ServedKind kind : kKinds)
        page += std::string("<th>") + KindName(kind) + "</th>";
    page += "</tr>\n";
    for (const auto& [release, kinds] : r.bytes) {
        page += "<tr><td>" + std::to_string(release) + "</td>";
        for (const ServedKind kind : kKinds) {
            // A kind that a release never served has no entry and shows as 0, so each row has the
            // same number of cells.
            const auto it = kinds.find(kind);
            page += "<td>" + std::to_string(it == kinds.end() ? 0 : it->second) + "</td>";
        }
        page += "</tr>\n";
    }
    page += "</table>\n<h2>Failures by name (404, 5xx)</h2>\n<table><tr><th>name</th><th>"
            "answers</th></tr>\n";
    // The same ranking and limit as in the text; the paths are looked up as logged and escaped
    // only on output.
    const auto failures = FailuresByCount(r);
    for (size_t i = 0; i < failures.size() && i < kFailuresShown; ++i)
        page += "<tr><td style=\"text-align:left\">" + HtmlEscaped(failures[i].first) +
                "</td><td>" + HtmlEscaped(StatusCounts(r.failures.at(failures[i].first))) +
                "</td></tr>\n";
    return page + "</table>\n</body></html>\n";
}

} // namespace qm::publish
