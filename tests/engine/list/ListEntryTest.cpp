// The list module that launcher and publisher share: entries with named
// fields, the rules a path keeps, the self entry's name, and the files that
// are the launcher's own.
#include "engine/list/ListEntry.h"
#include "common/Errors.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ListEntry, FieldsCountFromTheEndAndWriteBackAsRead) {
    struct Case {
        const char* line;
        ListEntry entry;
    } cases[] = {
        {"system\\l2.exe|0123|77", {"system\\l2.exe", "0123", "77", ""}},
        {"ignored|sha|a.txt|0123|77", {"a.txt", "0123", "77", "sha"}},
        {"|a.txt||0123|77|", {"a.txt", "0123", "77", ""}},
    };
    for (const Case& c : cases) {
        const ListEntry entry = ListEntry::Parse(c.line);
        EXPECT_EQ(entry.path, c.entry.path) << c.line;
        EXPECT_EQ(entry.md5, c.entry.md5) << c.line;
        EXPECT_EQ(entry.size, c.entry.size) << c.line;
        EXPECT_EQ(entry.sha256, c.entry.sha256) << c.line;
        EXPECT_EQ(ListEntry::Parse(entry.Format()).Format(), entry.Format());
    }
    EXPECT_THROW(ListEntry::Parse("a.txt|77"), Exception);
    EXPECT_EQ(ListEntry::Parse("s|a|m|1").Expected(true).sha256, "s");
    EXPECT_EQ(ListEntry::Parse("s|a|m|1").Expected(false).sha256, "");
}

// The launcher's rule (what it refuses to write) and the publisher's (what
// it refuses to publish) agree on every path that leaves the folder; the
// publisher refuses more, what launchers would take for something else.
TEST(ListPaths, BothSidesRefuseWhatLeavesTheFolder) {
    struct Case {
        const char* listPath; // with "\"
        bool staysInside;
        bool published;
    } cases[] = {
        {"system\\l2.exe", true, true},   {"a b\\c.txt", true, true}, {"..x\\y", true, true},
        {"..\\x", false, false},          {"a\\..\\x", false, false}, {"a\\.. \\x", false, false},
        {"a\\...\\x", false, false},      {"..", false, false},       {"a:b", false, false},
        {"\\rooted", false, false},       {"", false, false},         {"a|b", true, false},
        {"caf\xc3\xa9.txt", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathStaysInside(c.listPath), c.staysInside) << c.listPath;
        std::string slashed = c.listPath;
        for (char& ch : slashed)
            if (ch == '\\')
                ch = '/';
        EXPECT_EQ(!PathRefusal(slashed) && !slashed.empty() && slashed[0] != '/', c.published)
            << c.listPath;
    }
    EXPECT_TRUE(PathRefusal("a\\b")); // "\" inside a name on the publisher's side
}

TEST(ListNames, TheSelfEntryAndTheLaunchersOwnFiles) {
    for (const char* name : {"quillmark.exe", "l2-launcher_2.exe", "a"})
        EXPECT_TRUE(IsBareFileName(name)) << name;
    for (const char* name : {"", ".", "..", "sub\\x.exe", "my launcher.exe", "x:y"})
        EXPECT_FALSE(IsBareFileName(name)) << name;
    for (const char* path :
         {"_settings.ini", "SYSTEM/Option.ini", ".quillmark/digests", "backup/system/l2.exe",
          "quillmark.exe.New", "files.lst.new.bz2", "data/x.utx.qm-a1B2c3"})
        EXPECT_TRUE(IsLaunchersOwnFile(path)) << path;
    for (const char* path : {"system/l2.exe", "settings.ini", "backup.txt", "x.utx"})
        EXPECT_FALSE(IsLaunchersOwnFile(path)) << path;
    EXPECT_TRUE(platform::IsTemporaryName("data\\x.utx.qm-a1B2c3"));
    EXPECT_FALSE(platform::IsTemporaryName("data\\x.utx.qm-a1B2c"));
    EXPECT_FALSE(platform::IsTemporaryName("data\\x.utx.qm-a1B2c!"));
}

} // namespace
} // namespace qm
