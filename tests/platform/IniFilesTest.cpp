#include "platform/IniFiles.h"
#include "common/Errors.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace qm::platform {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

TEST(ReadProfileString, KeepsTheProfileFunctionsConventions) {
    struct Case {
        const char* name;
        const char* content;
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"plain", "[main]\r\nUpdatesUrl=http://h/u/\r\n", "main", "UpdatesUrl", "http://h/u/"},
        {"section case", "[MAIN]\nkey=v\n", "main", "key", "v"},
        {"key case", "[main]\nKEY=v\n", "main", "Key", "v"},
        {"blanks", "[main]\n  key \t=  some value \t\n", "main", "key", "some value"},
        {"quotes", "[main]\nkey=\"quoted\"\n", "main", "key", "quoted"},
        {"one pair only", "[main]\nkey=\"\"x\"\"\n", "main", "key", "\"x\""},
        {"lone quote", "[main]\nkey=\"x\n", "main", "key", "\"x"},
        {"missing key", "[main]\nother=1\n", "main", "key", "DEF"},
        {"missing section", "[other]\nkey=1\n", "main", "key", "DEF"},
        {"key of another section", "[a]\nkey=1\n[main]\nx=2\n", "main", "key", "DEF"},
        {"first occurrence of key", "[main]\nkey=1\nkey=2\n", "main", "key", "1"},
        {"first occurrence of section", "[main]\nx=1\n[main]\nkey=2\n", "main", "key", "DEF"},
        {"empty value", "[main]\nkey=\n", "main", "key", ""},
        {"indented header", "  [main]  \nkey=v", "main", "key", "v"},
        {"equals in value", "[main]\nkey=a=b\n", "main", "key", "a=b"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteBytes(dir / "p.ini", c.content);
        EXPECT_EQ(ReadProfileString((dir / "p.ini").string(), c.section, c.key, "DEF"), c.expected)
            << c.name;
    }
    EXPECT_EQ(ReadProfileString((dir / "missing.ini").string(), "main", "key", "DEF"), "DEF");
}

TEST(ReadProfileString, ValuesComeThroughA2048ByteBuffer) {
    TempDir dir;
    WriteBytes(dir / "p.ini", "[main]\nkey=" + std::string(5000, 'v') + "\n");
    EXPECT_EQ(ReadProfileString((dir / "p.ini").string(), "main", "key", ""),
              std::string(2047, 'v'));
}

TEST(WriteProfileString, ChangesOneKeyAndLeavesEveryOtherByte) {
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"replace in place", "; top\r\n[main]\r\nA = 1\r\nAtRevision = 3\r\nB=2\r\n", "main",
         "AtRevision", "7", "; top\r\n[main]\r\nA = 1\r\nAtRevision=7\r\nB=2\r\n"},
        {"key spelling kept", "[Main]\nATREVISION=3\n", "main", "AtRevision", "4",
         "[Main]\nATREVISION=4\n"},
        {"LF line ends kept", "[main]\nA=1\n\n[other]\nX=1\n", "main", "B", "2",
         "[main]\nA=1\nB=2\n\n[other]\nX=1\n"},
        {"added at end of section", "[main]\r\nA=1\r\n\r\n[x]\r\nB=2\r\n", "main", "AtRevision",
         "7", "[main]\r\nA=1\r\nAtRevision=7\r\n\r\n[x]\r\nB=2\r\n"},
        {"empty section", "[main]\r\n[x]\r\n", "main", "K", "v", "[main]\r\nK=v\r\n[x]\r\n"},
        {"last line without line end", "[main]\r\nA=1", "main", "B", "2",
         "[main]\r\nA=1\r\nB=2\r\n"},
        {"missing section", "[x]\r\nA=1\r\n", "main", "Installed", "1",
         "[x]\r\nA=1\r\n\r\n[main]\r\nInstalled=1\r\n"},
        {"empty file", "", "main", "Installed", "1", "[main]\r\nInstalled=1\r\n"},
        {"first occurrence", "[main]\nA=1\n[main]\nA=2\n", "main", "A", "9",
         "[main]\nA=9\n[main]\nA=2\n"},
        {"only the first section's key", "[x]\nA=1\n[main]\nA=2\n", "main", "A", "3",
         "[x]\nA=1\n[main]\nA=3\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteBytes(dir / "p.ini", c.before);
        WriteProfileString((dir / "p.ini").string(), c.section, c.key, c.value);
#ifndef _WIN32 // Windows' own profile functions lay the file out their way
        EXPECT_EQ(ReadBytes(dir / "p.ini"), c.after) << c.name;
#endif
        EXPECT_EQ(ReadProfileString((dir / "p.ini").string(), c.section, c.key, "DEF"), c.value)
            << c.name;
    }
}

TEST(WriteProfileString, CreatesAMissingFile) {
    TempDir dir;
    WriteProfileString((dir / "new.ini").string(), "main", "K", "v");
    EXPECT_EQ(ReadProfileString((dir / "new.ini").string(), "main", "K", ""), "v");
}

TEST(WriteProfileString, ReadOnlyFileRaisesAndStaysUnchanged) {
    TempDir dir;
    const std::string content = "[main]\r\nAtRevision=3\r\n";
    WriteBytes(dir / "p.ini", content);
    namespace fs = std::filesystem;
    fs::permissions(dir / "p.ini", fs::perms::owner_read | fs::perms::group_read);
    const std::string path = (dir / "p.ini").string();
    try {
        WriteProfileString(path, "main", "AtRevision", "9");
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(ReadBytes(dir / "p.ini"), content);
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "p.ini").permissions(),
              fs::perms::owner_read | fs::perms::group_read);
#endif
}

TEST(WriteProfileString, KeepsPermissionsAndLeavesNoTemporaryFile) {
    TempDir dir;
    namespace fs = std::filesystem;
    WriteBytes(dir / "p.ini", "[main]\n");
    fs::permissions(dir / "p.ini", fs::perms::owner_read | fs::perms::owner_write);
    WriteProfileString((dir / "p.ini").string(), "main", "K", "v");
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "p.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteProfileString, WritesThroughASymbolicLinkToItsFile) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are a Linux matter here";
#endif
    TempDir dir;
    namespace fs = std::filesystem;
    WriteBytes(dir / "real.ini", "[main]\n");
    fs::create_symlink(dir / "real.ini", dir / "link.ini");
    WriteProfileString((dir / "link.ini").string(), "main", "K", "v");
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadBytes(dir / "real.ini"), "[main]\nK=v\n");
}

TEST(WriteProfileString, MissingFolderRaises) {
    TempDir dir;
    EXPECT_THROW(WriteProfileString((dir / "nope" / "p.ini").string(), "main", "K", "v"),
                 EIniFileException);
}

} // namespace
} // namespace qm::platform
