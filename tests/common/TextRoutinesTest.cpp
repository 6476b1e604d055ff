/*
 * Checks the string helpers that split, replace, search, trim and match patterns. Tables of inputs
 * go through one helper at a time, and a mismatch prints the input so that the failing row can be
 * found. The position search is also compared with std::string::find on random strings, and the
 * pattern matcher is timed on a long name. The tests share no state, so their order does not
 * matter.
 */
#include "common/TextRoutines.h"
#include "common/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

// Leading, trailing and neighbouring delimiters yield no empty fields: "a||b" gives two and "|||"
// none. Each character of the delimiter string separates by itself, and blanks stay part of their
// field. Index 0 is the end of the line, so the path in the second row comes last.
TEST(SplitFields, YieldsNonEmptyFieldsLastFirst) {
    struct Case {
        const char* line;
        const char* delimiters;
        StringList fields;
    } cases[] = {
        {"a|b|c", "|", {"c", "b", "a"}},
        {"path\\x.dat|0123|55", "|", {"55", "0123", "path\\x.dat"}},
        {"a||b", "|", {"b", "a"}},
        {"|a|b|", "|", {"b", "a"}},
        {"alone", "|", {"alone"}},
        {"", "|", {}},
        {"|||", "|", {}},
        {" a | b ", "|", {" b ", " a "}},
        {"a;b|c", ";|", {"c", "b", "a"}},
        {"x|", "|", {"x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitFields(c.line, c.delimiters), c.fields) << c.line;
}

// Two fields have the indexes 0 and 1, so 2 is the first one out of range. The error is caught by
// hand because its text, which carries the index, is checked too.
TEST(SplitFields, IndexBeyondTheFieldsIsTheListIndexError) {
    StringList fields = SplitFields("a|b", "|");
    try {
        (void)fields[2];
        FAIL() << "no error";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (2)");
    }
    // Delimiters alone give an empty list, and a negative index raises the same error.
    EXPECT_THROW((void)SplitFields("||", "|")[-1], EListError);
}

// The scan resumes behind each match: in "aaa" the first "aa" becomes "b" and one "a" is left,
// giving "ba". Inserted text is not searched again, or replacing "b" with "bb" would never end. An
// empty search string leaves the text alone.
TEST(ReplaceAll, ScansLeftToRightWithoutOverlapOrRescan) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"system\\data\\x.u", "\\", "/", "system/data/x.u"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "b", "bb", "abbc"},
        {"abc", "", "x", "abc"},
        {"ABC", "b", "x", "ABC"},
        {"", "a", "b", ""},
        {"aXbXc", "X", "", "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.result) << c.text;
}

// Positions count from 1, and 0 means not found. From 2 in "abab" the match at 1 is passed over
// and 3 returned; from 4 only "b" is left, hence 0. An empty pattern or a start outside the text
// also gives 0.
TEST(PosFrom, FindsFirstOccurrenceAtOrAfterStart) {
    struct Case {
        int start;
        const char* text;
        const char* pattern;
        int result;
    } cases[] = {
        {1, "127.0.0.1 login.example", "login.example", 11},
        {1, "abc", "abc", 1},
        {1, "abc", "c", 3},
        {1, "abc", "d", 0},
        {1, "abc", "abcd", 0},
        {2, "abab", "ab", 3},
        {4, "abab", "ab", 0},
        {1, "Login", "login", 0},
        {1, "aaab", "aab", 2},
        {1, "abaaba", "aba", 1},
        {1, "", "a", 0},
        {1, "abc", "", 0},
        {0, "abc", "a", 0},
        {5, "abc", "a", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosFrom(c.start, c.text, c.pattern), c.result)
            << c.start << " '" << c.text << "' '" << c.pattern << "'";
}

TEST(PosFrom, AgreesWithAPlainSearchOnRandomText) {
    // The fixed seed repeats the same strings on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        // The pattern has at least one letter, because find reports a hit for an empty one where
        // PosFrom gives 0.
        std::string text(rng() % 40, 'a'), pattern(1 + rng() % 5, 'a');
        for (char& c : text)
            c = static_cast<char>('a' + rng() % 3);
        for (char& c : pattern)
            c = static_cast<char>('a' + rng() % 3);
        // Reaches two past the last character; find accepts such a position and reports no hit.
        int start = 1 + static_cast<int>(rng() % (text.size() + 2));
        size_t hit = text.find(pattern, static_cast<size_t>(start - 1));
        int expected = hit == std::string::npos ? 0 : static_cast<int>(hit) + 1;
        ASSERT_EQ(PosFrom(start, text, pattern), expected)
            << start << " '" << text << "' '" << pattern << "'";
    }
}

TEST(TrimControl, DropsCodesZeroTo32AtBothEnds) {
    // The length is passed because the text begins with a zero byte, which would end a plain
    // literal at once.
    EXPECT_EQ(TrimControl(std::string("\0\t a b\r\n\x1f", 9)), "a b");
    EXPECT_EQ(TrimControl(" \t "), "");
    // Byte 0xA0 is negative where char is signed, so a signed comparison with 32 would trim it.
    EXPECT_EQ(TrimControl("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(GlobMatches, StarsQuestionMarksAndLiterals) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"system/*", "system/l2.exe", true},
        {"system/*", "system/sub/x.dat", true}, // "*" crosses "/"
        {"system/*", "systems/x", false},
        {"*.ini", "system/option.ini", true},
        {"*.ini", "system/option.ini.bak", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"**a", "bba", true},
        {"readme.txt", "readme.txt", true},
        {"Readme.txt", "readme.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobMatches(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

// The name has no "b", so a matcher that tried each way of sharing the letters among the stars
// would practically never finish the first pattern. The limit of five seconds is wide enough for a
// slow machine.
TEST(GlobMatches, ManyStarsOnALongNameTakeNoTime) {
    const std::string name(20000, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GlobMatches("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(GlobMatches("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Words come in reading order, the reverse of SplitFields, and separators alone give none.
TEST(SplitWords, RunsBetweenSeparators) {
    EXPECT_EQ(SplitWords("  a,b  c,,", " ,"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(SplitWords(" , ", " ,").empty());
    EXPECT_EQ(SplitWords("one", " "), std::vector<std::string>{"one"});
}

} // namespace
} // namespace qm
