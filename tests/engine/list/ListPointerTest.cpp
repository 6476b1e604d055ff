// The list's pointer as the launcher reads it and the publisher writes it.
#include "engine/list/ListPointer.h"

#include "common/TextRoutines.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Two digests of the right length, 64 characters, that differ, so swapped fields show up.
const std::string kSha(64, 'e');
const std::string kBase(64, '0');

TEST(ListPointer, WhatIsWrittenReadsTheSame) {
    ListPointer pointer;
    pointer.revision = 12;
    pointer.listSha256 = kSha;
    pointer.listSize = 4711;
    pointer.patches = {{kBase, 42}};
    // The staged list has another digest than the current one, so a parser that mixed up the two
    // would be noticed.
    pointer.staged = ListPointer::Staged{13, kBase, 5000};
    const ListPointer read = ListPointer::Parse(pointer.Format());
    EXPECT_EQ(read.revision, 12);
    EXPECT_EQ(read.listSha256, kSha);
    EXPECT_EQ(read.listSize, 4711);
    ASSERT_EQ(read.patches.size(), 1u);
    EXPECT_EQ(read.patches[0].baseSha256, kBase);
    EXPECT_EQ(read.patches[0].size, 42);
    ASSERT_TRUE(read.staged);
    EXPECT_EQ(read.staged->revision, 13);
    EXPECT_EQ(read.staged->listSha256, kBase);
    EXPECT_EQ(read.staged->listSize, 5000);
    // The staged part is optional: without it Format must write nothing that Parse would take for
    // a staged list.
    pointer.staged.reset();
    EXPECT_FALSE(ListPointer::Parse(pointer.Format()).staged);
}

TEST(ListPointer, WhatIsNoPointerIsRefusedWithItsReason) {
    // A valid List line, so that cases about other lines fail for the line they damage. Where the
    // List line itself is at fault it is spelled out again, as with kSha.substr(1), which leaves
    // 63 characters.
    const std::string list = "List|" + kSha + "|10\r\n";
    // A line of an unknown kind, such as Later, is passed over, but a known one with a missing
    // field or a bad number is refused and quoted in the message. The size limit is inclusive,
    // 8421376 being read and 8421377 refused, and List, Patch and Staged lines are all held to a
    // limit.
    struct Case {
        std::string text;
        const char* why; // empty: read
    } cases[] = {
        {"[pointer]\r\nRev|3\r\n" + list + "Later|whatever|1\r\n[/pointer]\r\n", ""},
        {"[settings]\r\nRev|3\r\n[/settings]\r\n", "no [pointer] section"},
        {"<html>404 Not Found</html>", "no [pointer] section"},
        {"[pointer]\r\n" + list + "[/pointer]\r\n", "names no revision"},
        {"[pointer]\r\nRev|3\r\n[/pointer]\r\n", "names no list"},
        {"[pointer]\r\nRev|three\r\n" + list + "[/pointer]\r\n", "line \"Rev|three\""},
        {"[pointer]\r\nRev|3\r\nList|" + kSha.substr(1) + "|10\r\n[/pointer]\r\n", "line \"List|"},
        {"[pointer]\r\nRev|3\r\nList|" + kSha + "|-10\r\n[/pointer]\r\n", "line \"List|"},
        {"[pointer]\r\nRev|3\r\n" + list + "Patch|" + kBase + "\r\n[/pointer]\r\n",
         "line \"Patch|"},
        {"[pointer]\r\nRev|3\r\n" + list + "Staged|4|" + kBase + "\r\n[/pointer]\r\n",
         "line \"Staged|"},
        {"[pointer]\r\nRev|3\r\n" + list + "Staged|four|" + kBase + "|1\r\n[/pointer]\r\n",
         "line \"Staged|"},
        // Sizes that would have a launcher fetch more into memory than any
        // list's object can be.
        {"[pointer]\r\nRev|3\r\nList|" + kSha + "|1000000000000000\r\n[/pointer]\r\n",
         "announces 1000000000000000 bytes, more than any list's object (8421376)"},
        {"[pointer]\r\nRev|3\r\n" + list + "Patch|" + kBase + "|8421377\r\n[/pointer]\r\n",
         "announces 8421377 bytes"},
        {"[pointer]\r\nRev|3\r\n" + list + "Staged|4|" + kBase +
             "|1000000000000000\r\n[/pointer]\r\n",
         "announces 1000000000000000 bytes"},
        {"[pointer]\r\nRev|3\r\n" + list + "Patch|" + kBase + "|8421376\r\n[/pointer]\r\n", ""},
    };
    for (const Case& c : cases) {
        if (!*c.why) {
            EXPECT_NO_THROW(ListPointer::Parse(c.text)) << c.text;
            continue;
        }
        try {
            ListPointer::Parse(c.text);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const EListPointer& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

// A channel's name becomes part of a URL and of a file name: only what can
// mean nothing else there.
TEST(Channels, ANameIsLettersDigitsDashAndUnderscoreOnly) {
    // Names are std::string because one holds a NUL: with its length of 3 given it keeps all three
    // bytes, where a plain literal would end after the a and look valid. The longest name accepted
    // has 64 characters; 65 are refused.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"test", true},      {"Beta-2_x", true}, {std::string(64, 'a'), true},
        {"", false},         {"../live", false}, {"a/b", false},
        {"a\\b", false},     {"a.b", false},     {"a b", false},
        {"%2e%2e", false},   {"a?b", false},     {std::string(65, 'a'), false},
        {"\xc3\xbc", false}, {"a\r\nb", false},  {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsChannelName(c.name), c.valid) << EscapeControl(c.name);
    // The empty name stands for no channel and gives the bare file name; a named channel puts the
    // file under channels/ and its name.
    EXPECT_EQ(ChannelFile("", kPointerFile), "files.lst.ptr");
    EXPECT_EQ(ChannelFile("test", kPointerFile), "channels/test/files.lst.ptr");
    EXPECT_EQ(ChannelFile("test", kListFile), "channels/test/files.lst.bz2");
}

} // namespace
} // namespace qm
