// The terminal front end's drawing, into a file in place of a terminal of
// a width the test decides.
#include "cli/TerminalView.h"
#include "engine/delivery/Transport.h"
#include "engine/worker/UpdateThread.h"
#include "support/Compress.h"
#include "support/TempDir.h"
#include "support/TestClock.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace qm {
namespace {

// What was written, split into the lines a terminal would show: escape
// sequences dropped, a redraw's lines counted once each.
struct Screen {
    std::vector<std::string> lines;
    int redraws = 0;
};

Screen Read(std::FILE* file) {
    const std::string text = test::WrittenTo(file);
    Screen screen;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') { // ESC [ digits letter
            size_t j = i + 2;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) != 0))
                ++j;
            if (j < text.size() && text[j] == 'J')
                ++screen.redraws;
            i = j;
        } else if (text[i] == '\n' || text[i] == '\r') {
            if (!line.empty())
                screen.lines.push_back(line);
            line.clear();
        } else {
            line += text[i];
        }
    }
    if (!line.empty())
        screen.lines.push_back(line);
    return screen;
}

TEST(TerminalView, LinesFitTheTerminalAndFollowAResize) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int columns = 100;
    TerminalView view(out, err, true, "", [&] { return columns; });
    view.ShowStatus("Downloading " + std::string(300, 'x'));
    view.SetGaugeMax(kTotalGauge, 10);
    view.Bytes(150 << 20, 400 << 20);
    view.Finish();
    for (const std::string& line : Read(out).lines)
        EXPECT_LT(line.size(), 100u) << line;
    std::FILE* narrow = std::tmpfile();
    TerminalView resized(narrow, err, true, "", [&] { return columns; });
    columns = 30;
    resized.ShowStatus("Checking files");
    resized.Bytes(1, 2);
    resized.Finish();
    for (const std::string& line : Read(narrow).lines)
        EXPECT_LT(line.size(), 30u) << line;
}

TEST(TerminalView, TheTotalLineShowsTheLimitWhenOneIsSet) {
    for (const int64_t limit : {int64_t{0}, int64_t{1536} * 1024}) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        TerminalView view(out, err, true, "", [] { return 120; });
        view.SetRateLimit(limit);
        view.Bytes(1 << 20, 4 << 20);
        view.Finish();
        const std::vector<std::string> lines = Read(out).lines;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().find("limit 1.5 MiB/s") != std::string::npos, limit > 0)
            << lines.back();
    }
}

// A second of reports, ten every millisecond, on a clock the test moves:
// drawn at 0, 100, ..., 900 ms and at no other time.
TEST(TerminalView, RedrawsAtMostTenTimesASecond) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    test::TestClock clock; // at its own epoch, which draws too
    auto columns = [] { return 80; };
    TerminalView view(out, err, true, "", columns, clock);
    view.SetGaugeMax(kFileGauge, 1000);
    for (int ms = 0; ms < 1000; ++ms) {
        if (ms > 0)
            clock.Advance(std::chrono::milliseconds(1));
        for (int report = 0; report < 10; ++report)
            view.SetGaugePosition(kFileGauge, ms);
    }
    EXPECT_EQ(Read(out).redraws, 9); // each drawing after the first erases the one before
}

TEST(TerminalView, WithoutATerminalOnlyTheStatusLines) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    TerminalView view(out, err, false, "");
    view.ShowStatus("Checking files");
    view.ShowStatus("");
    view.SetGaugePosition(kTotalGauge, 5);
    view.Bytes(10, 20);
    view.ShowStatus("Checking a\x1b[2J.dat"); // exactly as it stands on standard output
    view.Problem("failed: a\x1b[2J.dat: gone");
    std::fflush(out);
    std::rewind(out);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer, out);
    EXPECT_EQ(std::string(buffer, n), "Checking files\nChecking a\x1b[2J.dat\n");
    std::fflush(err);
    std::rewind(err);
    const size_t m = std::fread(buffer, 1, sizeof buffer, err);
    EXPECT_EQ(std::string(buffer, m), "quillmark-update: failed: a\\x1b[2J.dat: gone\n");
}

// A whole run on the terminal, the pauses between its tries on a clock of
// the test's: a file that is tried again is said so as it happens, and its
// failure once its tries are over, in the log too, and once more at the
// end by name.
TEST(TerminalView, ATryAgainIsToldAsItHappensAndTheFailureAfterIt) {
    test::UpdateServer server;
    test::TempDir client;
    test::ListText list;
    list.critical = {server.Publish("cut.dat", test::RandomBytes(200000, 3))};
    server.FailNext("cut.dat.bz2", 99, {test::Fault::Kind::DropAfter, 1000});
    server.WriteList(list);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    test::TestClock clock;
    TerminalView view(out, err, false, client.BaseDir(), nullptr, clock);
    DirectDispatcher dispatcher;
    GFilesThread run(view, dispatcher);
    run.BaseDir = client.BaseDir();
    run.UpdatesUrl = server.Url();
    run.Report = &view;
    run.Time = &clock;
    run.Execute();
    view.Finish();
    EXPECT_EQ(run.Outcome(), RunOutcome::Failed);
    const std::string told = test::WrittenTo(err);
    const std::string failed = "failed: cut.dat (" + server.Url() + "cut.dat.bz2): ";
    const size_t retried = told.find("quillmark-update: cut.dat: ");
    const size_t gaveUp = told.find("quillmark-update: " + failed);
    ASSERT_NE(retried, std::string::npos) << told;
    ASSERT_NE(gaveUp, std::string::npos) << told;
    EXPECT_LT(retried, gaveUp) << told;
    for (int attempt = 2; attempt <= kFetchAttempts; ++attempt)
        EXPECT_NE(told.find("; trying again (" + std::to_string(attempt) + " of " +
                            std::to_string(kFetchAttempts) + ")"),
                  std::string::npos)
            << told;
    EXPECT_EQ(server.Http().CountRequests("/cut.dat.bz2"), kFetchAttempts);
    EXPECT_NE(told.find("failed 1"), std::string::npos) << told;
    EXPECT_NE(told.find("quillmark-update: failed: cut.dat\n"), std::string::npos) << told;
    const std::string log = test::ReadBytes(client / ".quillmark" / "quillmark.log");
    EXPECT_NE(log.find(failed), std::string::npos) << log;
}

} // namespace
} // namespace qm
