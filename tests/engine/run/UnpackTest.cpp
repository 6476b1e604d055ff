// The run's UnpackFile: the launcher's new file unpacked beside the running
// one, judged, and put in place only when it is what the list names.
#include "engine/delivery/Unpack.h"
#include "common/Errors.h"
#include "engine/content/Md5.h"
#include "engine/content/Validator.h"
#include "engine/list/BZip2Stream.h"
#include "engine/run/FileOperations.h"
#include "support/Compress.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

class Unpack : public ::testing::Test {
protected:
    void SetUp() override { harness_.worker.BaseDir = dir_.BaseDir(); }

    std::string Path(const char* name) const { return dir_.BaseDir() + name; }
    // Unpacks `compressed` into `target`, which must come out as `content`
    // (anything, when none is named).
    void UnpackAs(const std::string& compressed, const std::string& target,
                  const std::string& content = {}) {
        ContentValidator validator = content.empty()
                                         ? ContentValidator::Taking(false, false)
                                         : ContentValidator({Md5Hex(content), ""}, Judging::Every);
        UnpackFile(harness_.Context(), compressed, target, validator);
    }
    // The names in the folder, to see that nothing was left behind (the
    // launcher's own folder aside).
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(dir_.Path()))
            if (entry.path().filename() != ".quillmark")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    test::RunHarness harness_;
    test::RecordingView& view_ = harness_.view;
};

TEST_F(Unpack, WellFormedFileReplacesTheTargetAndIsDeleted) {
    const std::string content = test::TextLike(100000, 9);
    const std::string compressed = test::Bzip2(content);
    WriteBytes(dir_ / "x.bz2", compressed);
    WriteBytes(dir_ / "x", "old content");
    UnpackAs(Path("x.bz2"), Path("x"), content);
    EXPECT_EQ(ReadBytes(dir_ / "x"), content);
    EXPECT_EQ(Names(), std::vector<std::string>{"x"});
    const auto positions = view_.Values("pos0:");
    EXPECT_EQ(view_.Events("max0:"),
              std::vector<std::string>{"max0:" + std::to_string(compressed.size())});
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions[positions.size() - 2], static_cast<long long>(compressed.size()));
    EXPECT_EQ(positions.back(), 0);
    EXPECT_EQ(harness_.worker.GaugeValue, 0);
    EXPECT_EQ(harness_.Current().UnpackSource, nullptr);
}

TEST_F(Unpack, LargeFileReportsWholeInputBuffersUntilTheLastRefill) {
    const std::string content = test::RandomBytes(300000, 4); // compresses to more than 4 refills
    const std::string compressed = test::Bzip2(content);
    ASSERT_GT(compressed.size(), 4u * 65536);
    WriteBytes(dir_ / "x.bz2", compressed);
    UnpackAs(Path("x.bz2"), Path("x"), content);
    EXPECT_EQ(ReadBytes(dir_ / "x"), content);
    auto positions = view_.Values("pos0:");
    ASSERT_EQ(positions.back(), 0);
    positions.pop_back();
    const long long size = static_cast<long long>(compressed.size());
    for (long long p : positions)
        EXPECT_TRUE(p % 65536 == 0 || p == size) << p;
    EXPECT_EQ(positions.back(), size);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

TEST_F(Unpack, FailuresKeepThePreviousTargetAndDeleteTheCompressedFile) {
    for (const test::RefusedBody& c : test::RefusedBodies(test::Bzip2(test::TextLike(50000, 2)))) {
        WriteBytes(dir_ / "x.bz2", c.data);
        WriteBytes(dir_ / "x", "previous");
        view_.events.clear();
        try {
            UnpackAs(Path("x.bz2"), Path("x"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EBZDecompressionError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
            // said in words where people read it, never as the library's code
            const std::string words = UnpackFailureText(e, c.data.substr(0, 256));
            EXPECT_EQ(words.rfind(c.words, 0), 0u) << c.name << ": " << words;
            EXPECT_EQ(words.find("error -"), std::string::npos) << words;
        }
        EXPECT_EQ(ReadBytes(dir_ / "x"), "previous") << c.name;
        EXPECT_EQ(Names(), std::vector<std::string>{"x"}) << c.name;
        EXPECT_EQ(view_.events.back(), "pos0:0") << c.name;
        EXPECT_EQ(harness_.Current().UnpackSource, nullptr);
    }
}

TEST_F(Unpack, MissingCompressedFileLeavesTheTargetAlone) {
    EXPECT_THROW(UnpackAs(Path("x.bz2"), Path("x")), EInOutError);
    EXPECT_TRUE(Names().empty());
    EXPECT_TRUE(view_.events.empty());
}

TEST_F(Unpack, TargetThatCannotBeWrittenRaisesAndTheCompressedFileGoes) {
    WriteBytes(dir_ / "x.bz2", test::Bzip2("new"));
    WriteBytes(dir_ / "ro", "kept");
    fs::permissions(dir_ / "ro", fs::perms::owner_read);
    EXPECT_THROW(UnpackAs(Path("x.bz2"), Path("ro")), EInOutError);
    EXPECT_EQ(ReadBytes(dir_ / "ro"), "kept");
    EXPECT_EQ(Names(), std::vector<std::string>{"ro"});

    WriteBytes(dir_ / "x.bz2", test::Bzip2("new"));
    EXPECT_THROW(UnpackAs(Path("x.bz2"), Path("missing\\x")), EInOutError);
    EXPECT_EQ(Names(), std::vector<std::string>{"ro"});
}

TEST_F(Unpack, ListPathsWithBackslashesLandInTheirFolders) {
    fs::create_directories(dir_ / "system" / "data");
    WriteBytes(dir_ / "system" / "data" / "a.u.bz2", test::Bzip2("abc"));
    UnpackAs(Path("system\\data\\a.u.bz2"), Path("system\\data\\a.u"), "abc");
    EXPECT_EQ(ReadBytes(dir_ / "system" / "data" / "a.u"), "abc");
    EXPECT_FALSE(fs::exists(dir_ / "system" / "data" / "a.u.bz2"));
}

// Nothing is put in place that is not what the list names: the new file
// goes, the one in place stays, and so does nothing of the copy.
TEST_F(Unpack, AFileUnlikeItsEntryIsNotPutInPlace) {
    WriteBytes(dir_ / "x.bz2", test::Bzip2("evil"));
    WriteBytes(dir_ / "x", "running version");
    try {
        UnpackAs(Path("x.bz2"), Path("x"), "new");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "its MD5 is " + Md5Hex("evil") + ", the list names " + Md5Hex("new"));
    }
    EXPECT_EQ(ReadBytes(dir_ / "x"), "running version");
    EXPECT_EQ(Names(), std::vector<std::string>{"x"});
}

// A stopped run keeps the copy for the next one to unpack.
TEST_F(Unpack, AStopKeepsTheCompressedCopy) {
    WriteBytes(dir_ / "x.bz2", test::Bzip2(test::TextLike(100000, 3)));
    harness_.worker.Cancel();
    EXPECT_THROW(UnpackAs(Path("x.bz2"), Path("x")), EStopped);
    EXPECT_EQ(Names(), std::vector<std::string>{"x.bz2"});
}

} // namespace
} // namespace qm
