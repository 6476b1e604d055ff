// The publisher's progress as a terminal shows it and as a log keeps it.
#include "tools/publish/ProgressOutput.h"

#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qm::publish {
namespace {

Progress At(uint64_t done, uint64_t total, size_t files) {
    return Progress{done, total, files, 2};
}

// To a pipe or a file: a line at the start and one at each tenth reached,
// the tenth that comes again after the totals grew included; never an
// escape sequence or a carriage return.
TEST(ProgressOutput, ALogGetsALineAtTheStartAndAtEachTenth) {
    test::TestClock clock;
    std::FILE* file = std::tmpfile();
    ProgressOutput output(file, false, nullptr, clock);
    for (const Progress& p :
         {At(0, 1000, 0), At(40, 1000, 0), At(100, 1000, 0), At(150, 1000, 0), At(999, 1000, 1),
          At(1000, 1000, 2), At(1000, 2000, 2), At(2000, 2000, 2)})
        output.Report(p);
    output.End();
    const std::string text = test::WrittenTo(file);
    std::fclose(file);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    const std::vector<std::string> heads = {"reading 0/2 ", "reading 0/2 ", "reading 1/2 ",
                                            "reading 2/2 ", "reading 2/2 ", "reading 2/2 "};
    const std::vector<std::string> shares = {"] 0%", "] 10%", "] 99%", "] 100%", "] 50%", "] 100%"};
    ASSERT_EQ(lines.size(), heads.size()) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(heads[i], 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(shares[i]), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines[1].find("100 B of 1000 B"), std::string::npos) << lines[1];
}

// On a terminal: one line redrawn in place, at most ten times a second, its
// end always drawn.
TEST(ProgressOutput, ATerminalGetsOneBarRedrawnInPlace) {
    test::TestClock clock;
    std::FILE* file = std::tmpfile();
    ProgressOutput output(
        file, true, [] { return 60; }, clock);
    output.Report(At(0, 1000, 0));
    output.Report(At(500, 1000, 0)); // too soon after the first
    clock.Advance(std::chrono::milliseconds(150));
    output.Report(At(600, 1000, 1));
    output.Report(At(1000, 1000, 2)); // the end, however soon
    output.End();
    const std::string text = test::WrittenTo(file);
    std::fclose(file);
    size_t draws = 0;
    for (size_t at = 0; (at = text.find("\r\x1b[2K", at)) != std::string::npos; ++at)
        ++draws;
    EXPECT_EQ(draws, 3u) << text;
    EXPECT_EQ(text.find("500 B"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

} // namespace
} // namespace qm::publish
