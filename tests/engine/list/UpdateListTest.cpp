/*
 * Checks how a list file of bracketed sections is read, either one value by section and key or the
 * lines of a section. The table cases each write their own text to a temporary file and put a new
 * reader over it; the reader goes to the file when it is queried, not when it is built. The tests
 * also fix what comes back for missing sections, odd bytes, a missing file and overlong lines.
 */
#include "engine/list/UpdateList.h"
#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using test::TempDir;
using test::WriteBytes;

class ListFile : public ::testing::Test {
protected:
    // The reference points into reader_ and is good until the next call, which destroys that
    // reader before it rewrites the file.
    TListFile& Reader(const std::string& content) {
        reader_.reset(); // an open reader keeps others from writing the file
        WriteBytes(dir_ / "files.lst", content);
        reader_.emplace(dir_.BaseDir() + "files.lst");
        return *reader_;
    }
    TempDir dir_;
    std::optional<TListFile> reader_;
};

TEST_F(ListFile, GetValueFollowsTheKeyLineRules) {
    struct Case {
        const char* name;
        // The text with a 3 right after byte 26 is written as two literals, since \x1a3 would be
        // read as one longer hex escape.
        const char* content;
        const char* key;
        // The value is the last field of the line and the key its first, with empty fields left
        // out: Rev|x|12 gives 12, |Rev|12 still has the key Rev, and Rev alone is both key and
        // value. A key that is not found gives an empty string.
        const char* value;
    } cases[] = {
        {"plain", "[settings]\nRev|12\n[/settings]\n", "Rev", "12"},
        {"other letter case", "[settings]\nrev|12\n[/settings]\n", "Rev", ""},
        {"blank beside bar", "[settings]\nRev |12\n[/settings]\n", "Rev", ""},
        {"trimmed line", "[settings]\n \t Rev|12 \t\n[/settings]\n", "Rev", "12"},
        {"three fields", "[settings]\nRev|x|12\n[/settings]\n", "Rev", "12"},
        {"empty middle field", "[settings]\nRev||12\n[/settings]\n", "Rev", "12"},
        {"leading bar", "[settings]\n|Rev|12\n[/settings]\n", "Rev", "12"},
        {"key only", "[settings]\nRev\n[/settings]\n", "Rev", "Rev"},
        {"first key line wins", "[settings]\nRev|1\nRev|2\n[/settings]\n", "Rev", "1"},
        {"missing key", "[settings]\nModHosts|0\n[/settings]\n", "Rev", ""},
        {"missing section", "[other]\nRev|1\n[/other]\n", "Rev", ""},
        {"header case", "[Settings]\nRev|1\n[/Settings]\n", "Rev", ""},
        {"blank in header", "[ settings]\nRev|1\n[/ settings]\n", "Rev", ""},
        {"after closing line", "[settings]\nA|1\n[/settings]\nRev|5\n", "Rev", ""},
        {"only first occurrence", "[settings]\nA|1\n[/settings]\n[settings]\nRev|2\n[/settings]\n",
         "Rev", ""},
        {"unclosed, found", "[settings]\nRev|3", "Rev", "3"},
        {"unclosed, missing", "[settings]\nA|3\n", "Rev", ""},
        {"CR LF", "[settings]\r\nRev|7\r\n[/settings]\r\n", "Rev", "7"},
        {"byte 26 ends file", "[settings]\nA|1\n\x1aRev|2\n[/settings]\n", "Rev", ""},
        {"byte 26 mid line",
         "[settings]\nRev|12\x1a"
         "3\n",
         "Rev", "12"},
        {"nested look-alike", "[settings]\n[hosts]\nRev|4\n[/settings]\n", "Rev", "4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reader(c.content).GetValue("settings", c.key), c.value) << c.name;
}

TEST_F(ListFile, GetSectionReturnsTrimmedNonEmptyLinesOrFail) {
    struct Case {
        const char* name;
        const char* content;
        // A missing section and one without a non-blank line give the same result, the single line
        // FAIL. CR is dropped even inside a line, so a, CR, b comes back as ab.
        StringList lines;
    } cases[] = {
        {"entries",
         "x\n[files_normal]\n a|b|1 \n\n\tc|d|2\n[/files_normal]\ny\n",
         {"a|b|1", "c|d|2"}},
        {"missing", "[other]\na\n[/other]\n", {"FAIL"}},
        {"blank lines only", "[files_normal]\n  \n\t\n[/files_normal]\n", {"FAIL"}},
        {"empty", "[files_normal]\n[/files_normal]\n", {"FAIL"}},
        {"first occurrence", "[files_normal]\na\n[/files_normal]\n[files_normal]\nb\n", {"a"}},
        {"no nesting",
         "[files_normal]\n[self]\nx\n[/self]\n[/files_normal]\n",
         {"[self]", "x", "[/self]"}},
        {"unclosed section runs to the end", "[files_normal]\na\nb", {"a", "b"}},
        {"CR inside a line", "[files_normal]\na\rb\r\n[/files_normal]\r\n", {"ab"}},
        {"byte 26", "[files_normal]\na\nb\x1a\nc\n[/files_normal]\n", {"a", "b"}},
        {"header needs exact line", "[files_normal] x\na\n", {"FAIL"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reader(c.content).GetSection("files_normal"), c.lines) << c.name;
}

TEST_F(ListFile, NulBytesStayInsideTheLine) {
    // The length is given because a plain literal would end at the NUL: 4 bytes of header, 4 of
    // the line and 5 of the closing line make 13.
    const std::string content("[s]\na\0b\n[/s]\n", 13);
    EXPECT_EQ(Reader(content).GetSection("s"), StringList{std::string("a\0b", 3)});
}

TEST_F(ListFile, QueriesAreIndependentAndRepeatable) {
    TListFile& reader = Reader("[settings]\nRev|3\nModHosts|1\n[/settings]\n"
                               "[files_critical]\na|b|1\n[/files_critical]\n");
    StringList first = reader.GetSection("files_critical");
    EXPECT_EQ(reader.GetValue("settings", "ModHosts"), "1");
    EXPECT_EQ(reader.GetSection("files_critical"), first);
    // Rev stands before what was already read, so the search has to start from the top of the file
    // again.
    EXPECT_EQ(reader.GetValue("settings", "Rev"), "3");
    EXPECT_EQ(reader.GetValue("settings", "Rev"), "3");
}

TEST_F(ListFile, FileEntryFieldsCountFromTheEnd) {
    StringList lines =
        Reader("[files_normal]\nextra|system\\a.u|0123|99\n").GetSection("files_normal");
    // SplitFields numbers from the last field, so a field added in front, here fields[3], does not
    // move the other three.
    StringList fields = SplitFields(lines[0], "|");
    EXPECT_EQ(fields[0], "99");
    EXPECT_EQ(fields[1], "0123");
    EXPECT_EQ(fields[2], "system\\a.u");
}

TEST_F(ListFile, LineOfOnlyDelimitersBeforeTheKeyIsAnIndexError) {
    // Bars alone leave no field to compare with the key, so the line fails when the search reaches
    // it. Behind the key line, as in the second text, it is not reached.
    EXPECT_THROW(Reader("[settings]\n|||\nRev|1\n[/settings]\n").GetValue("settings", "Rev"),
                 EListError);
    EXPECT_EQ(Reader("[settings]\nRev|1\n|||\n[/settings]\n").GetValue("settings", "Rev"), "1");
}

TEST_F(ListFile, MissingFileRaisesTheInOutErrorWithTheSystemCode) {
    // Building a reader on a missing file raises nothing; the error comes with the first query,
    // and again with the next.
    TListFile reader(dir_.BaseDir() + "files.lst");
    try {
        reader.GetSection("settings");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("files.lst"), std::string::npos);
    }
    EXPECT_THROW(reader.GetValue("settings", "Rev"), EInOutError);
}

// Lines up to the bound are read whole, without a final newline too; a
// longer one is refused, wherever it stands, without holding it.
TEST_F(ListFile, LinesUpToTheBoundAndNotBeyond) {
    const std::string longest(kLongestLine, 'x');
    StringList lines = Reader("[files_normal]\n" + longest).GetSection("files_normal");
    ASSERT_EQ(lines.Count(), 1);
    EXPECT_EQ(lines[0], longest);
    const std::string tooLong = "[files_normal]\n" + std::string(20 * 1024 * 1024, 'x') + "\n";
    EXPECT_THROW(Reader(tooLong).GetSection("files_normal"), EListLineTooLong);
    // Here the overlong line stands before the section asked for and is one byte over the bound,
    // so lines are measured during the search too.
    EXPECT_THROW(Reader(std::string(kLongestLine + 1, 'y') + "\n[settings]\nRev|1\n")
                     .GetValue("settings", "Rev"),
                 EListLineTooLong);
}

} // namespace
} // namespace qm
