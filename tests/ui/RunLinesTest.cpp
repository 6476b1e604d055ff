// The lines under the window's gauges, from what a run reports.
#include "ui/RunLines.h"

#include <gtest/gtest.h>

namespace qm::ui {
namespace {

// Puts the reason last, although MakeFailure takes it second, so that each row below reads as
// kind, file, address, reason. The address comes in through Failure's own At, and the wording
// takes its server from there.
Failure At(FailureKind kind, const std::string& file, const std::string& url,
           const std::string& reason) {
    return MakeFailure(kind, reason).At(file, url);
}

TEST(RunLines, FailuresAreSaidInAPlayersWords) {
    struct Case {
        Failure failure;
        std::string words;
    };
    const Case cases[] = {
        {At(FailureKind::Unreachable, "files.lst.ptr", "http://127.0.0.1:9/files.lst.ptr",
            "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server (4 "
            "tries)"),
         "the update server does not answer: 127.0.0.1:9 refused the connection"},
        {At(FailureKind::Unreachable, "files.lst.ptr", "http://127.0.0.1:9/files.lst.ptr",
            "The attempt to connect to the server failed (error 12029) (4 tries)"),
         "the update server does not answer: 127.0.0.1:9 refused the connection"},
        {At(FailureKind::Unreachable, "files.lst.ptr", "http://no.such.invalid/files.lst.ptr",
            "Could not resolve host: no.such.invalid (4 tries)"),
         "the update server does not answer: no.such.invalid:80 is a name no server has"},
        {At(FailureKind::Unreachable, "files.lst.ptr", "https://127.0.0.1:8080/files.lst.ptr",
            "OpenSSL/3.0: error:0A00010B:SSL routines::wrong version number (4 tries)"),
         "the update server does not answer: 127.0.0.1:8080 did not answer in https (is it an "
         "http server?)"},
        {At(FailureKind::Unreachable, "a.dat", "http://host:81/a.dat.bz2",
            "the transfer broke off (4 tries)"),
         "the update server does not answer: host:81: the transfer broke off"},
        {At(FailureKind::Refused, "files.lst.bz2", "/files.lst.bz2",
            "URL using bad/illegal format or missing URL"),
         "UpdatesUrl in _settings.ini is no server's address (http://...): URL using "
         "bad/illegal format or missing URL"},
        {At(FailureKind::Refused, "system\\a.dat", "http://h/system/a.dat.bz2",
            "HTTP 404 Not Found"),
         "the update server does not give system\\a.dat: HTTP 404 Not Found"},
        {At(FailureKind::DiskFull, "system\\a.dat", "",
            "disk full: 80 MiB needed, 12 MiB free on /home"),
         "the disk is full: 80 MiB needed, 12 MiB free on /home"},
        {At(FailureKind::Refused, "a (b", "http://h/a", "a (b"),
         "the update server does not give a (b: a (b"},
        {At(FailureKind::Refused, "x", "http://h/x", "HTTP 503 (3 of 4)"),
         "the update server does not give x: HTTP 503 (3 of 4)"},
        {At(FailureKind::Mismatch, "a.dat", "http://h/a.dat.bz2", "digest 12 is not 34"),
         "the update server sent another a.dat than its list names"},
    };
    // The failure's own log line goes with a mismatch, because the words alone may not tell which
    // row it was.
    for (const Case& c : cases)
        EXPECT_EQ(FailureInWords(c.failure), c.words) << c.failure.Line();
}

// The port is always named, so the scheme's usual one is filled in where the address has none: 80
// for http and 443 for https.
TEST(RunLines, ServerOfAUrlNamesItsPort) {
    EXPECT_EQ(ServerOf("http://127.0.0.1:9/files.lst"), "127.0.0.1:9");
    EXPECT_EQ(ServerOf("https://example.com/x"), "example.com:443");
    // The user before the @ is no part of the server, and an address without a path still gives
    // one.
    EXPECT_EQ(ServerOf("http://user@example.com"), "example.com:80");
    // Colons inside the brackets belong to the IPv6 address; only one after the closing bracket
    // starts a port.
    EXPECT_EQ(ServerOf("http://[::1]/x"), "[::1]:80");
    EXPECT_EQ(ServerOf("http://[::1]:8080/x"), "[::1]:8080");
    // A bare path names no server, and the empty answer is what tells a caller so.
    EXPECT_EQ(ServerOf("/files.lst.bz2"), "");
}

TEST(RunLines, WhileBytesComeTheSizeTheSpeedAndTheTimeLeft) {
    RunLines lines;
    lines.Started();
    // The times are made up from a fixed point, so the speed comes out exact and the test needs no
    // waiting.
    const auto t0 = RunLines::Clock::time_point();
    // At the first report no time has passed, so there is no speed to work out and the line shows
    // the sizes alone. 4 << 20 bytes are 4 MiB.
    lines.Bytes(t0, 0, 4 << 20);
    EXPECT_EQ(lines.First(), "0 B of 4.0 MiB");
    // 2 MiB in 2 seconds make 1.0 MiB/s, and the 2 MiB still to come take 2 s at that speed.
    lines.Bytes(t0 + std::chrono::seconds(2), 2 << 20, 4 << 20);
    EXPECT_EQ(lines.First(), "2.0 MiB of 4.0 MiB  1.0 MiB/s  2 s left");
    EXPECT_EQ(lines.Second(), "");
}

TEST(RunLines, AfterARunWhatItDidOrWhyItFailed) {
    RunSummary good;
    good.checked = 5249;
    // The copy keeps the 5,249 checked files, so its row shows that fetched files take the line
    // over from the count of checked ones.
    RunSummary fetched = good;
    fetched.fetched = 3;
    // 2202009 / 1048576 is just under 2.1, which rounds to the 2.1 MiB expected below.
    fetched.bytes = 2202009;
    RunSummary one = good;
    one.checked = 1;
    RunSummary list;
    list.stoppedBy = At(FailureKind::Unreachable, "files.lst.ptr", "http://127.0.0.1:9/f",
                        "Couldn't connect to server (4 tries)");
    RunSummary files;
    // Only the first failure is put into words; the other two become "(and 2 files more)".
    files.failures = {At(FailureKind::Refused, "a.dat", "http://h/a.dat.bz2", "HTTP 404"),
                      At(FailureKind::Refused, "b.dat", "http://h/b.dat.bz2", "HTTP 404"),
                      At(FailureKind::Refused, "c.dat", "http://h/c.dat.bz2", "HTTP 404")};
    struct Case {
        RunSummary summary;
        bool failed;
        std::vector<std::string> problems;
        std::string first, second;
    };
    // Where the first line comes from when a run failed: the failure that stopped it goes before a
    // reported problem, as in the row of the list. With no failure in the summary, the first
    // problem reported is shown and the second is not.
    const Case cases[] = {
        {good, false, {}, "5,249 files checked, all good", ""},
        {one, false, {}, "1 file checked, all good", ""},
        {fetched, false, {}, "3 files fetched, 2.1 MiB", ""},
        {list,
         true,
         {"the list could not be fetched: ..."},
         "the update server does not answer: 127.0.0.1:9 refused the connection",
         "More in the log: /c/.quillmark/quillmark.log"},
        {files,
         true,
         {},
         "the update server does not give a.dat: HTTP 404 (and 2 files more)",
         "More in the log: /c/.quillmark/quillmark.log"},
        {RunSummary(),
         true,
         {"another update is under way in this client folder", "revision 3 is not stored: x"},
         "another update is under way in this client folder",
         "More in the log: /c/.quillmark/quillmark.log"},
    };
    for (const Case& c : cases) {
        RunLines lines;
        lines.Started();
        // Leaves a progress line standing, so that Finished has something to replace.
        lines.Bytes(RunLines::Clock::time_point(), 10, 100);
        for (const std::string& problem : c.problems)
            lines.Problem(problem);
        // The path of the log turns up in the second line only when the run failed; after a good
        // run that line is empty.
        lines.Finished(c.summary, c.failed, "/c/.quillmark/quillmark.log");
        EXPECT_EQ(lines.First(), c.first);
        EXPECT_EQ(lines.Second(), c.second);
        // What a release fetched ahead tells afterwards changes nothing.
        lines.Bytes(RunLines::Clock::time_point(), 5, 50);
        EXPECT_EQ(lines.First(), c.first);
    }
}

} // namespace
} // namespace qm::ui
