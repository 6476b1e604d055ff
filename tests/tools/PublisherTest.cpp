// The publisher's rules: what it refuses, what it keeps, how its patterns
// match; against real folders.
#include "tools/publish/Publisher.h"
#include "engine/UpdateList.h"
#include "support/Compress.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <chrono>
#include <filesystem>

namespace qm::publish {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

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

TEST(GlobMatches, ManyStarsOnALongNameTakeNoTime) {
    const std::string name(20000, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GlobMatches("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(GlobMatches("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(CheckPath, RefusesWhatLaunchersWouldMishandle) {
    struct Case {
        const char* path;
        bool refused;
    } cases[] = {
        {"system/l2.exe", false},
        {"a b/c.txt", false},
        {"..x/y", false},
        {"a:b", true},
        {"a|b", true},
        {"a\\b", true},
        {"../x", true},
        {"a/../x", true},
        {"a/.. /x", true},
        {"a/.../x", true},
        {"..", true},
    };
    for (const Case& c : cases) {
        if (c.refused)
            EXPECT_THROW(CheckPath(c.path), Refusal) << c.path;
        else
            EXPECT_NO_THROW(CheckPath(c.path)) << c.path;
    }
}

class Publishing : public ::testing::Test {
protected:
    Options Defaults() {
        Options o;
        o.source = (dir_ / "src").string();
        o.out = (dir_ / "out").string();
        o.jobs = 2;
        return o;
    }
    // The published list, unpacked.
    std::string List() {
        const std::string packed = ReadBytes(dir_ / "out" / "files.lst.bz2");
        std::string text(1 << 20, '\0');
        unsigned length = static_cast<unsigned>(text.size());
        BZ2_bzBuffToBuffDecompress(text.data(), &length, const_cast<char*>(packed.data()),
                                   static_cast<unsigned>(packed.size()), 0, 0);
        text.resize(length);
        return text;
    }
    TempDir dir_;
};

TEST_F(Publishing, RefusalsNameTheFileAndWriteNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string self;
        const char* message;
    } cases[] = {
        {"letter case", {"Data/a.txt", "data/a.txt"}, "", "only in letter case"},
        {"a colon", {"a:b.txt"}, "", "a:b.txt"},
        {"a bar", {"a|b.txt"}, "", "a|b.txt"},
        {"a self name with a blank", {"x.txt"}, "my launcher.exe", "bare file name"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_ / "src");
        fs::remove_all(dir_ / "out");
        for (const std::string& f : c.files) {
            fs::create_directories((dir_ / "src" / f).parent_path());
            WriteBytes(dir_ / "src" / f, "x");
        }
        Options o = Defaults();
        if (!c.self.empty()) {
            WriteBytes(dir_ / c.self, "exe");
            o.self = (dir_ / c.self).string();
        }
        try {
            Publish(o, nullptr);
            ADD_FAILURE() << c.name << ": published";
        } catch (const Refusal& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_FALSE(fs::exists(dir_ / "out" / "files.lst.bz2")) << c.name;
    }
}

TEST_F(Publishing, KeepsWhatDidNotChangeAndCountsTheRevisionUp) {
    fs::create_directories(dir_ / "src" / "system");
    WriteBytes(dir_ / "src" / "system" / "l2.exe", test::RandomBytes(5000, 1));
    WriteBytes(dir_ / "src" / "readme.txt", "hello");
    Options o = Defaults();
    o.critical = {"system/*"};
    Summary first = Publish(o, nullptr);
    EXPECT_EQ(first.rev, 1);
    EXPECT_EQ(first.compressed, 2u);
    const std::string list = List();
    EXPECT_NE(list.find("[files_critical]\r\nsystem\\l2.exe|"), std::string::npos) << list;
    EXPECT_NE(list.find("[files_normal]\r\nreadme.txt|"), std::string::npos) << list;
    EXPECT_EQ(test::Bzip2("hello").size(), fs::file_size(dir_ / "out" / "readme.txt.bz2"));

    WriteBytes(dir_ / "src" / "readme.txt", "hello again");
    Summary second = Publish(o, nullptr);
    EXPECT_EQ(second.rev, 2);
    EXPECT_EQ(second.compressed, 1u); // only the changed file
    for (auto& e : fs::recursive_directory_iterator(dir_ / "out"))
        EXPECT_EQ(e.path().filename().string().find(".qm-"), std::string::npos) << e.path();
}

} // namespace
} // namespace qm::publish
