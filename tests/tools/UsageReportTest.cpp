// The access log as the report reads it: a table of combined lines as nginx
// and Apache write them, and lines that are none; the starts counted by the
// revision held and the channel; what a hostile log line becomes in JSON,
// in HTML and on a terminal.
#include "tools/publish/UsageReport.h"
#include "tools/publish/AccessLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qm::publish {
namespace {

const std::string kPointer = "/files.lst.ptr?fresh=0123456789abcdef";

std::string Line(const std::string& target, const std::string& tail = "200 530",
                 const std::string& time = "03/Jan/2027:22:13:01 +0100") {
    return "127.0.0.1 - - [" + time + "] \"GET " + target + " HTTP/1.1\" " + tail +
           " \"-\" \"Quillmark/1.0\"";
}

TEST(AccessLog, ReadsCombinedLinesAndRefusesWhatIsNone) {
    const struct {
        std::string line;
        bool read;
        std::string day, path, query;
        int status;
        int64_t bytes;
    } cases[] = {
        {Line(kPointer + "&rev=3&channel="), true, "2027-01-03", "/files.lst.ptr",
         "fresh=0123456789abcdef&rev=3&channel=", 200, 530},
        // Apache writes "-" for no body, and may end lines with CR LF.
        {Line("/u/objects/ab.zst", "304 -") + "\r\n", true, "2027-01-03", "/u/objects/ab.zst", "",
         304, 0},
        // nginx's own format without the agent, a user, an IPv6 peer.
        {"::1 - bob [31/Dec/2026:23:59:59 -0500] \"HEAD /a.bz2 HTTP/1.0\" 404 12", true,
         "2026-12-31", "/a.bz2", "", 404, 12},
        // A quote inside the request, as each server escapes it.
        {"1.2.3.4 - - [03/Jan/2027:00:00:00 +0000] \"GET /x\\\"y HTTP/1.1\" 400 0 \"-\" \"-\"",
         true, "2027-01-03", "/x\\\"y", "", 400, 0},
        {"1.2.3.4 - - [03/Jan/2027:00:00:00 +0000] \"GET /x\\x22y HTTP/1.1\" 400 0 \"-\" \"-\"",
         true, "2027-01-03", "/x\\x22y", "", 400, 0},
        {"", false, "", "", "", 0, 0},
        {"garbage", false, "", "", "", 0, 0},
        {Line(kPointer, "200"), false, "", "", "", 0, 0}, // no bytes field
        {Line(kPointer, "2x0 5"), false, "", "", "", 0, 0},
        {Line(kPointer, "200 -5"), false, "", "", "", 0, 0},
        {Line(kPointer, "200 99999999999999999999999"), false, "", "", "", 0, 0},
        {Line(kPointer, "99 5"), false, "", "", "", 0, 0},
        {Line(kPointer, "200 5", "03/Foo/2027:22:13:01 +0100"), false, "", "", "", 0, 0},
        {Line(kPointer, "200 5", "3/Jan/2027"), false, "", "", "", 0, 0},
        {Line("files.lst.ptr"), false, "", "", "", 0, 0}, // no "/": a proxy's or a probe's
        {"1.2.3.4 - - [03/Jan/2027:00:00:00 +0000] \"GET /never-closed 200 5", false, "", "", "", 0,
         0},
        {"1.2.3.4 - - [03/Jan/2027:00:00:00 +0000] \"\" 400 0 \"-\" \"-\"", false, "", "", "", 0,
         0},
    };
    for (const auto& c : cases) {
        const std::optional<AccessLine> line = ParseAccessLine(c.line);
        ASSERT_EQ(line.has_value(), c.read) << c.line;
        if (!line)
            continue;
        EXPECT_EQ(line->day, c.day) << c.line;
        EXPECT_EQ(line->path, c.path) << c.line;
        EXPECT_EQ(line->query, c.query) << c.line;
        EXPECT_EQ(line->status, c.status) << c.line;
        EXPECT_EQ(line->bytes, c.bytes) << c.line;
    }
}

TEST(AccessLog, AStartIsALaunchersPointerRequestNamingItsRevisionAndChannel) {
    const struct {
        std::string target;
        std::optional<int32_t> revision;
        std::string channel;
    } cases[] = {
        {kPointer + "&rev=3&channel=", 3, ""},
        {"/base/files.lst.ptr?x=1&fresh=00&rev=0&channel=", 0, ""},
        {"/u/channels/test-1_b/files.lst.ptr?fresh=00&rev=12&channel=test-1_b", 12, "test-1_b"},
        // Launchers of earlier releases, and a list published anew during a
        // run: no start.
        {kPointer, std::nullopt, ""},
        {"/files.lst.bz2?fresh=00&rev=3&channel=", std::nullopt, ""},
        {kPointer + "&rev=3", std::nullopt, ""},
        {kPointer + "&rev=-1&channel=", std::nullopt, ""},
        {kPointer + "&rev=99999999999&channel=", std::nullopt, ""},
        {kPointer + "&rev=3&channel=a%2Fb", std::nullopt, ""},
        // The place and the query disagree.
        {kPointer + "&rev=3&channel=test", std::nullopt, ""},
        {"/channels/test/files.lst.ptr?rev=3&channel=", std::nullopt, ""},
        {"/channels/other/files.lst.ptr?rev=3&channel=test", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::optional<AccessLine> line = ParseAccessLine(Line(c.target));
        ASSERT_TRUE(line) << c.target;
        const std::optional<Start> start = StartOf(*line);
        ASSERT_EQ(start.has_value(), c.revision.has_value()) << c.target;
        if (!start)
            continue;
        EXPECT_EQ(start->revision, *c.revision) << c.target;
        EXPECT_EQ(start->channel, c.channel) << c.target;
    }
}

TEST(AccessLog, NamesAreTakenByTheirKind) {
    const struct {
        std::string path;
        ServedKind kind;
    } cases[] = {
        {"/files.lst.ptr", ServedKind::Pointer},
        {"/u/channels/test/files.lst.ptr", ServedKind::Pointer},
        {"/u/files.lst.bz2", ServedKind::List},
        {"/u/objects/0a1b-2c3d.zst", ServedKind::Patch},
        {"/u/objects/0a1b.zst", ServedKind::Object},
        {"/u/objects/0a1b.bz2", ServedKind::Object},
        {"/u/system/l2.ini.bz2", ServedKind::Plain},
        {"/u/objects/sub/x-y.zst", ServedKind::Other},
        {"/favicon.ico", ServedKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KindOf(c.path), c.kind) << c.path;
}

TEST(UsageReport, CountsEachRevisionsStartsAndTheShareOnTheNewest) {
    UsageCounter counter;
    const std::string day1 = "03/Jan/2027:10:00:00 +0000", day2 = "04/Jan/2027:10:00:00 +0000";
    for (int i = 0; i < 3; ++i)
        counter.Add(Line(kPointer + "&rev=1&channel=", "200 500", day1));
    counter.Add(Line(kPointer + "&rev=2&channel=", "200 500", day2));
    counter.Add(Line("/channels/t/files.lst.ptr?fresh=0&rev=5&channel=t", "200 500", day2));
    // Earlier launchers: starts that name no revision.
    counter.Add(Line(kPointer, "200 500", day2));
    counter.Add(Line("/files.lst.bz2", "200 500", day2));
    counter.Add(Line("/files.lst.bz2?fresh=0", "200 500", day2)); // a launcher's of today
    counter.Add(Line("/objects/aa-bb.zst", "200 1000", day2));
    counter.Add(Line("/missing.bz2", "404 10", day2));
    counter.Add(Line("/missing.bz2", "503 10", day2));
    counter.Add("not a line");
    const UsageReport r = counter.Result();
    ASSERT_EQ(r.starts.size(), 3u);
    EXPECT_EQ(r.starts[0].channel, "");
    EXPECT_EQ(r.starts[0].revision, 1);
    EXPECT_EQ(r.starts[0].count, 3);
    EXPECT_EQ(r.starts[1].revision, 2);
    EXPECT_EQ(r.starts[1].count, 1);
    EXPECT_EQ(r.starts[2].channel, "t");
    EXPECT_EQ(r.starts[2].revision, 5);
    EXPECT_DOUBLE_EQ(r.ShareOnNewest(""), 0.25);
    EXPECT_DOUBLE_EQ(r.ShareOnNewest("", "2027-01-03"), 0);
    EXPECT_DOUBLE_EQ(r.ShareOnNewest("", "2027-01-04"), 1);
    EXPECT_DOUBLE_EQ(r.ShareOnNewest("t"), 1);
    EXPECT_EQ(r.bytes.at(1).at(ServedKind::Pointer), 1500);
    EXPECT_EQ(r.bytes.at(2).at(ServedKind::List), 1000);
    EXPECT_EQ(r.bytes.at(2).at(ServedKind::Patch), 1000);
    EXPECT_EQ(r.failures.at("/missing.bz2").at(404), 1);
    EXPECT_EQ(r.failures.at("/missing.bz2").at(503), 1);
    EXPECT_EQ(r.unread, 1);
    EXPECT_EQ(r.lines, 12);
    EXPECT_EQ(r.unnamedStarts, 2);

    // Numbers no server wrote add up to the most a total holds, never wrap.
    counter.Add(Line("/huge.bz2", "200 9000000000000000000", day2));
    counter.Add(Line("/huge.bz2", "200 9000000000000000000", day2));
    EXPECT_EQ(counter.Result().bytes.at(2).at(ServedKind::Plain), INT64_MAX);

    const nlohmann::json json = nlohmann::json::parse(ReportJson(r));
    EXPECT_EQ(json["starts"], nlohmann::json::parse(R"([
        {"revision": 1, "channel": "", "count": 3},
        {"revision": 2, "channel": "", "count": 1},
        {"revision": 5, "channel": "t", "count": 1}])"));
}

// A name in a log is whatever anyone asked for: markup, quotes, terminal
// escapes, bytes that are no UTF-8. None of it reaches the page, the JSON or
// the terminal as anything but text.
TEST(UsageReport, AHostileNameStaysText) {
    // nginx writes a quote as \x22; the raw bytes here are what no server
    // writes but a log edited or cut may hold.
    const std::string hostile = "/<script>alert(1)</script>\\x22'&\x1b[2J\xff\xfe.bz2";
    UsageCounter counter;
    counter.Add(Line(kPointer + "&rev=1&channel="));
    counter.Add(Line(hostile, "404 0"));
    const UsageReport r = counter.Result();
    ASSERT_EQ(r.failures.count(hostile), 1u);

    const std::string page = ReportHtml(r);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;\\x22&#39;&amp;&#27;[2J&#255;"),
              std::string::npos);
    EXPECT_NE(page.find("<svg"), std::string::npos);
    EXPECT_EQ(page.find("http://", page.find("</svg>")), std::string::npos);

    const nlohmann::json json = nlohmann::json::parse(ReportJson(r)); // valid, whatever came
    EXPECT_EQ(json["failures"][0]["status"], 404);

    const std::string text = ReportText(r);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("\\x1b[2J\\xff\\xfe"), std::string::npos);
}

} // namespace
} // namespace qm::publish
