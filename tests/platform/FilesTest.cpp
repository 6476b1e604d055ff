// The file service against real files in a temporary folder.
#include "platform/Files.h"
#include "common/Errors.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace qm::platform {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Replace(const std::string& target, const std::string& content) {
    ReplacementFile file(target);
    file.Stream().Write(content.data(), content.size());
    file.Commit(/*durable=*/false);
}

TEST(ReplacementFile, NewFilesTakeTheUmaskAndReplacedOnesKeepTheirMode) {
    TempDir dir;
    const mode_t mask = ::umask(027);
    Replace(dir.BaseDir() + "new.txt", "new");
    EXPECT_EQ(ModeOf(dir / "new.txt"), 0640u);
    WriteBytes(dir / "old.txt", "old");
    fs::permissions(dir / "old.txt", fs::perms(0604));
    Replace(dir.BaseDir() + "old.txt", "replaced");
    EXPECT_EQ(ModeOf(dir / "old.txt"), 0604u);
    EXPECT_EQ(ReadBytes(dir / "old.txt"), "replaced");
    // The process's mask is never touched, not even for a moment.
    EXPECT_EQ(::umask(mask), 027u);
}

TEST(ReplacementFile, ManyThreadsNeverSeeAnotherMask) {
    TempDir dir;
    const mode_t mask = ::umask(022);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                Replace(dir.BaseDir() + std::to_string(t) + "-" + std::to_string(i), "x");
        });
    for (std::thread& t : threads)
        t.join();
    ::umask(mask);
    for (auto& entry : fs::directory_iterator(dir.Path()))
        ASSERT_EQ(ModeOf(entry.path()), 0644u) << entry.path();
}

TEST(ReplacementFile, WithoutCommitNothingChangesAndNothingIsLeft) {
    TempDir dir;
    WriteBytes(dir / "keep.txt", "kept");
    {
        ReplacementFile file(dir.BaseDir() + "keep.txt");
        file.Stream().Write("half", 4);
    }
    EXPECT_EQ(ReadBytes(dir / "keep.txt"), "kept");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"keep.txt"});
}

TEST(ReplacementFile, RefusesReadOnlyTargetsAndFolders) {
    TempDir dir;
    WriteBytes(dir / "ro.txt", "ro");
    fs::permissions(dir / "ro.txt", fs::perms::owner_read);
    fs::create_directory(dir / "folder");
    EXPECT_THROW(ReplacementFile(dir.BaseDir() + "ro.txt"), EInOutError);
    EXPECT_THROW(ReplacementFile(dir.BaseDir() + "folder"), EInOutError);
    EXPECT_THROW(ReplacementFile(dir.BaseDir() + "missing\\x.txt"), EInOutError);
    EXPECT_EQ(ReadBytes(dir / "ro.txt"), "ro");
}

TEST(ReplacementFile, ALinkToAFileReplacesTheFileNotTheLink) {
    TempDir dir;
    WriteBytes(dir / "real.txt", "old");
    fs::create_symlink(dir / "real.txt", dir / "link.txt");
    Replace(dir.BaseDir() + "link.txt", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(ReadBytes(dir / "real.txt"), "new");
}

TEST(ForceFolders, MakesEveryMissingFolderAndToleratesOthersMakingThem) {
    TempDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] { ForceFolders(dir.BaseDir() + "a\\b\\c\\d"); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c" / "d"));
    WriteBytes(dir / "file", "x");
    EXPECT_THROW(ForceFolders(dir.BaseDir() + "file\\sub"), EInOutError);
}

TEST(DeleteFolder, RemovesTheTreeButNeverFollowsALinkOut) {
    TempDir dir;
    fs::create_directories(dir / "backup" / "system");
    WriteBytes(dir / "backup" / "system" / "a", "a");
    fs::create_directory(dir / "outside");
    WriteBytes(dir / "outside" / "keep", "keep");
    fs::create_directory_symlink(dir / "outside", dir / "backup" / "link");
    DeleteFolder(dir.BaseDir() + "backup");
    EXPECT_FALSE(fs::exists(dir / "backup"));
    EXPECT_EQ(ReadBytes(dir / "outside" / "keep"), "keep");
    DeleteFolder(dir.BaseDir() + "backup"); // missing: nothing happens
}

TEST(FlushToDisk, FewFilesOneByOneManyAtOnceAndAGoneFileHasNothingToFlush) {
    TempDir dir;
    fs::create_directories(dir / "system" / "sub");
    for (const size_t count : {size_t{2}, size_t{65}}) {
        std::vector<std::string> written;
        // As the run names them: below BaseDir, by the list's names.
        for (size_t i = 0; i < count; ++i) {
            const std::string name = "f" + std::to_string(i);
            WriteBytes(i % 2 ? dir / "system" / "sub" / name : dir / name, "x");
            written.push_back(dir.BaseDir() + (i % 2 ? "system\\sub\\" : "") + name);
        }
        fs::remove(dir / "f0");
        EXPECT_TRUE(FlushToDisk(dir.BaseDir(), written)) << count;
    }
    EXPECT_TRUE(FlushToDisk(dir.BaseDir() + "missing", {}));
}

} // namespace
} // namespace qm::platform
