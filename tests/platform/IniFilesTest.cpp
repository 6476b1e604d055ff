/*
 * Runs ReadProfileString and WriteProfileString on small INI files given as raw bytes. A case
 * writes its bytes to p.ini in a temporary folder, calls the function with that path, and compares
 * the value that comes back or the bytes left in the file. The writing tables read back through
 * ReadProfileString, so they lean on the reading rules that the first table sets down. The later
 * tests turn to the file itself: a missing file or folder, a read-only file, permissions,
 * leftovers and symbolic links.
 */
#include "platform/IniFiles.h"
#include "common/Errors.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace qm::platform {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// One table for our own INI code on Linux and for Windows' profile functions
// (the Windows build runs it under Wine): where they disagree, ours is wrong.
TEST(ReadProfileString, AgreesWithTheProfileFunctions) {
    // The content is a plain C string without a length, so a case cannot hold a NUL byte. Line
    // ends are spelled out in each case because CR LF, LF and a CR alone must all end a line:
    // "[main]\rk=v\rkey=w\r" gives w for key.
    struct Case {
        const char* name;
        const char* content;
        const char* section;
        const char* key;
        // "DEF" is the default handed to the call, so it stands for "not found". An empty string
        // means the key was found with nothing after its "=", which must not fall back to the
        // default.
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
        {"blanks inside the brackets", "[ main ]\r\nkey=v\r\n", "main", "key", "v"},
        {"a blank before the bracket", "[main ]\r\nkey=v\r\n", "main", "key", "v"},
        {"text after the bracket", "[main]x\r\nkey=v\r\n", "main", "key", "v"},
        {"CR-only line ends", "[main]\rk=v\rkey=w\r", "main", "key", "w"},
        {"CR-only, second section", "[a]\rkey=v\r[main]\rkey=w\r", "main", "key", "w"},
        {"blank lines, LF", "[main]\n\nkey=v\n", "main", "key", "v"},
        {"CR CR LF", "[main]\r\nkey=v\r\r\n", "main", "key", "v"},
        {"a line without =", "[main]\r\nkey\r\nk=v\r\n", "main", "key", "DEF"},
        {"the key after one without =", "[main]\r\nflag\r\nkey=v\r\n", "main", "key", "v"},
        {"single quotes", "[main]\r\nkey='v'\r\n", "main", "key", "v"},
        {"quotes that do not match", "[main]\r\nkey=\"v'\r\n", "main", "key", "\"v'"},
        {"quotes that do not match, reversed", "[main]\r\nkey='v\"\r\n", "main", "key", "'v\""},
        {"blanks inside quotes stay", "[main]\r\nkey=\" v \"\r\n", "main", "key", " v "},
        {"empty quotes", "[main]\r\nkey=\"\"\r\n", "main", "key", ""},
        {"a lone single quote", "[main]\r\nkey='\r\n", "main", "key", "'"},
        {"a quote inside", "[main]\r\nkey=\"a\"b\"\r\n", "main", "key", "a\"b"},
        {"blanks outside the quotes", "[main]\r\nkey= \"v\" \r\n", "main", "key", "v"},
        {"no final line end", "[main]\r\nkey=v", "main", "key", "v"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[main]\r\nkey=v\r\n", "main", "key", "v"},
        {"keys before any section", "\xEF\xBB\xBFkey=v\r\n[main]\r\nkey=w\r\n", "main", "key", "w"},
        {"the section without a name", "key=v\r\n[main]\r\n", "", "key", "v"},
        {"a comment is no key", "[main]\r\n;key=v\r\n", "main", "key", "DEF"},
        {"nor is the rest of a line a comment", "[main]\r\nkey = v ;c\r\n", "main", "key", "v ;c"},
        {"quoted key names are names", "[main]\r\n\"key\"=v\r\n", "main", "key", "DEF"},
        {"tabs", "[main]\r\n\tkey\t=\tv\t\r\n", "main", "key", "v"},
        {"Ctrl-Z is a blank", "[main]\r\nkey=v\x1a\r\n", "main", "key", "v"},
        {"other control codes stay", "[main]\r\nkey=\x01v\x01\r\n", "main", "key", "\x01v\x01"},
        {"no closing bracket", "[main\r\nkey=v\r\n", "main", "key", "DEF"},
    };
    TempDir dir;
    // The same path is rewritten for each case, so a reader that held on to an earlier case's
    // content would fail on the next one.
    for (const Case& c : cases) {
        WriteBytes(dir / "p.ini", c.content);
        // Blanks go first, then one matching pair of quotes. So = "v" with blanks around it gives
        // v, " v " in quotes keeps its inner blanks, and ""x"" loses its outer pair and stays "x".
        // The search ends with the first section of the name: a key that stands in a second [main]
        // gives DEF.
        EXPECT_EQ(ReadProfileString((dir / "p.ini").string(), c.section, c.key, "DEF"), c.expected)
            << c.name;
    }
    // A file that does not exist is no error for reading; it counts as a missing key and gives the
    // default.
    EXPECT_EQ(ReadProfileString((dir / "missing.ini").string(), "main", "key", "DEF"), "DEF");
}

// An overlong value is cut, not refused: of 5000 characters 2047 come back, since the last of the
// 2048 bytes holds the terminating NUL.
TEST(ReadProfileString, ValuesComeThroughA2048ByteBuffer) {
    TempDir dir;
    WriteBytes(dir / "p.ini", "[main]\nkey=" + std::string(5000, 'v') + "\n");
    // The default is empty here, so a lookup that failed could not pass for a cut value.
    EXPECT_EQ(ReadProfileString((dir / "p.ini").string(), "main", "key", ""),
              std::string(2047, 'v'));
}

// The expected files are written out whole, so a lost comment, blank or line end shows up. The
// replaced line itself is written anew without blanks: "AtRevision = 3" becomes "AtRevision=7",
// while its neighbour "A = 1" keeps its own.
TEST(WriteProfileString, ChangesOneKeyAndLeavesEveryOtherByte) {
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        // An added line takes the line ends of the file: an LF file gets "B=2\n", and a file
        // without any line end gets CR LF. A new key goes before the blank line that closes its
        // section. A new section is set off by a blank line, except in an empty file, which starts
        // with "[main]" at once.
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
        // Where the byte comparison is compiled out, this read is what still checks the write. A
        // write that did nothing would show the old value or "DEF".
        EXPECT_EQ(ReadProfileString((dir / "p.ini").string(), c.section, c.key, "DEF"), c.value)
            << c.name;
    }
}

// Written by our code or by Windows' own, the file reads back the same: the
// written key, and the keys around it. (The layout may differ: Windows
// writes the file its own way.)
TEST(WriteProfileString, AgreesWithTheProfileFunctions) {
    // One lookup to make after the write. It may name another key or section than the written one,
    // which is how a case shows that the neighbours survived.
    struct Read {
        const char* section;
        const char* key;
        const char* expected;
    };
    // The value is what the writer is given, not always what is read back: "q" in quotes returns
    // as q, and " sp " returns as sp, because reading strips both. In "the first of two sections"
    // the key j stands in the second [main] alone, yet the write must add it to the first, where
    // reading looks.
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        std::vector<Read> after;
    } cases[] = {
        {"blanks inside the brackets",
         "[ main ]\r\nk=v\r\n",
         "main",
         "k",
         "x",
         {{"main", "k", "x"}}},
        {"a new key where the header has blanks",
         "[ main ]\r\nk=v\r\n",
         "main",
         "j",
         "x",
         {{"main", "k", "v"}, {"main", "j", "x"}}},
        {"CR-only line ends",
         "[main]\rk=v\rj=w\r",
         "main",
         "j",
         "x",
         {{"main", "k", "v"}, {"main", "j", "x"}}},
        {"CR-only, a new key",
         "[main]\rk=v\rj=w\r",
         "main",
         "n",
         "x",
         {{"main", "k", "v"}, {"main", "j", "w"}, {"main", "n", "x"}}},
        {"a line without = gets its value",
         "[main]\r\nflag\r\nk=v\r\n",
         "main",
         "flag",
         "x",
         {{"main", "flag", "x"}, {"main", "k", "v"}}},
        {"the first of two keys",
         "[main]\r\nk=1\r\nk=2\r\n",
         "main",
         "k",
         "x",
         {{"main", "k", "x"}}},
        {"the first of two sections",
         "[main]\r\nk=1\r\n[main]\r\nk=2\r\nj=3\r\n",
         "main",
         "j",
         "x",
         {{"main", "k", "1"}, {"main", "j", "x"}}},
        {"key in other letter case",
         "[MAIN]\r\nKey=v\r\n",
         "main",
         "key",
         "x",
         {{"main", "key", "x"}}},
        {"no final line end",
         "[main]\r\nk=v",
         "main",
         "j",
         "x",
         {{"main", "k", "v"}, {"main", "j", "x"}}},
        {"no final line end, new section",
         "[main]\r\nk=v",
         "other",
         "j",
         "x",
         {{"main", "k", "v"}, {"other", "j", "x"}}},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF[main]\r\nk=v\r\n",
         "main",
         "k",
         "x",
         {{"main", "k", "x"}}},
        {"UTF-8 byte-order mark, a new key",
         "\xEF\xBB\xBF[main]\r\nk=v\r\n",
         "main",
         "j",
         "x",
         {{"main", "k", "v"}, {"main", "j", "x"}}},
        {"a quoted value", "[main]\r\nk=v\r\n", "main", "k", "\"q\"", {{"main", "k", "q"}}},
        {"blanks around the value",
         "[main]\r\nk=v\r\n",
         "main",
         "k",
         " sp ",
         {{"main", "k", "sp"}}},
        {"LF only, between sections",
         "[main]\n\nk=v\n\n[o]\nz=1\n",
         "main",
         "j",
         "x",
         {{"main", "k", "v"}, {"main", "j", "x"}, {"o", "z", "1"}}},
        {"blanks around the key",
         "[main]\r\n  k  =  v  \r\n",
         "main",
         "k",
         "x",
         {{"main", "k", "x"}}},
    };
    TempDir dir;
    const std::string path = (dir / "p.ini").string();
    for (const Case& c : cases) {
        // Put back before each case, so the reads below see the result of a single write.
        WriteBytes(dir / "p.ini", c.before);
        WriteProfileString(path, c.section, c.key, c.value);
        // The layout is not compared, so a failure prints the file's bytes as well; without them a
        // wrong value would not tell what the writer did.
        for (const Read& r : c.after)
            EXPECT_EQ(ReadProfileString(path, r.section, r.key, "DEF"), r.expected)
                << c.name << ": " << r.section << "/" << r.key << " in "
                << ReadBytes(dir / "p.ini");
    }
}

// Writing to a missing file makes the file and its section. The default is empty, so "v" can only
// come from the file. The folder must exist, though, as the last test shows.
TEST(WriteProfileString, CreatesAMissingFile) {
    TempDir dir;
    WriteProfileString((dir / "new.ini").string(), "main", "K", "v");
    EXPECT_EQ(ReadProfileString((dir / "new.ini").string(), "main", "K", ""), "v");
}

// A refused write must raise EIniFileException with the path as the caller gave it, and must leave
// both the content and the mode alone.
TEST(WriteProfileString, ReadOnlyFileRaisesAndStaysUnchanged) {
    TempDir dir;
    const std::string content = "[main]\r\nAtRevision=3\r\n";
    // Written before the permissions are taken away, as this call needs write access itself.
    WriteBytes(dir / "p.ini", content);
    namespace fs = std::filesystem;
    // fs::permissions replaces the whole mode unless told otherwise, so the file ends up as 0440,
    // with no write bit for anyone.
    fs::permissions(dir / "p.ini", fs::perms::owner_read | fs::perms::group_read);
    const std::string path = (dir / "p.ini").string();
    try {
        WriteProfileString(path, "main", "AtRevision", "9");
        // Reached when no exception came. FAIL records the failure and returns from the test; it
        // throws nothing that the handler below could catch.
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    // Read again after the exception, so a write that failed halfway, or emptied the file first,
    // is noticed.
    EXPECT_EQ(ReadBytes(dir / "p.ini"), content);
#ifndef _WIN32
    // The writer may not loosen the mode to get its way, nor leave a file with a new mode behind.
    // Windows knows little more than a read-only flag here, so the full mode is compared elsewhere
    // only.
    EXPECT_EQ(fs::status(dir / "p.ini").permissions(),
              fs::perms::owner_read | fs::perms::group_read);
#endif
}

// Both checks matter to a writer that fills a second file and renames it over the first: the new
// file would get its mode from the umask, and a missed clean-up would leave it in the folder.
TEST(WriteProfileString, KeepsPermissionsAndLeavesNoTemporaryFile) {
    TempDir dir;
    namespace fs = std::filesystem;
    WriteBytes(dir / "p.ini", "[main]\n");
    // Mode 0600 is narrower than the usual 0644 of a new file, so a mode that was not carried over
    // is seen.
    fs::permissions(dir / "p.ini", fs::perms::owner_read | fs::perms::owner_write);
    WriteProfileString((dir / "p.ini").string(), "main", "K", "v");
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "p.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    int entries = 0;
    // The iterator leaves out "." and "..", so the one entry expected is p.ini itself.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteProfileString, WritesThroughASymbolicLinkToItsFile) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so the rest is compiled on Windows but does not run there.
    GTEST_SKIP() << "symbolic links are a Linux matter here";
#endif
    TempDir dir;
    namespace fs = std::filesystem;
    WriteBytes(dir / "real.ini", "[main]\n");
    fs::create_symlink(dir / "real.ini", dir / "link.ini");
    WriteProfileString((dir / "link.ini").string(), "main", "K", "v");
    // is_symlink looks at the link itself and does not follow it.
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadBytes(dir / "real.ini"), "[main]\nK=v\n");
}

// A missing file is created, but a missing folder is not: the write raises.
TEST(WriteProfileString, MissingFolderRaises) {
    TempDir dir;
    EXPECT_THROW(WriteProfileString((dir / "nope" / "p.ini").string(), "main", "K", "v"),
                 EIniFileException);
}

} // namespace
} // namespace qm::platform
