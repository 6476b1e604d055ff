/*
 * Writes files of known content into a temporary folder and compares the digest read from disk
 * with fixed MD5 values, or with the one MD5Init, MD5Update and MD5Final make of the same bytes in
 * memory. Files are created through dir / name, while the digest is asked for by a string, the
 * name appended to BaseDir().
 */
#include "engine/content/Md5.h"
#include "engine/content/Validator.h"
#include "support/Compress.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

using test::TempDir;
using test::WriteBytes;

const char* const kEmpty = "d41d8cd98f00b204e9800998ecf8427e";

TEST(FileDigestHex, Rfc1321TestSuiteThroughFiles) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    TempDir dir;
    for (const auto& [content, digest] : cases) {
        WriteBytes(dir / "f", content);
        EXPECT_EQ(FileDigestHex(dir.BaseDir() + "f"), digest) << content;
    }
}

TEST(FileDigestHex, BlockBoundariesAndPiecewiseFeeding) {
    TempDir dir;
    const std::string big = test::RandomBytes(9 * 1024 * 1024 + 17, 3);
    // MD5 works on blocks of 64 bytes: the first five sizes fall just short of, on or just past a
    // block's end, and the last leaves 17 bytes after whole blocks.
    for (size_t size : {63u, 64u, 65u, 127u, 128u, 1000u, 9u * 1024 * 1024 + 17}) {
        const std::string content = big.substr(0, size);
        WriteBytes(dir / "f", content);
        // The same bytes fed in uneven pieces must give the same digest.
        MD5Context context;
        MD5Init(context);
        // Steps run 1, 4, 13, 40, 121 and so on, never above 1000; min cuts the last piece to what
        // is left, so 63 bytes go in as 1, 4, 13, 40 and 5.
        for (size_t done = 0, step = 1; done < size; done += step, step = step * 3 % 1000 + 1)
            MD5Update(context, content.data() + done, std::min(step, size - done));
        EXPECT_EQ(FileDigestHex(dir.BaseDir() + "f"), DigestToHex(MD5Final(context))) << size;
    }
}

TEST(FileDigestHex, UnreadableContentGivesTheEmptyDigest) {
    TempDir dir;
    WriteBytes(dir / "empty", "");
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(FileDigestHex(dir.BaseDir() + "empty"), kEmpty);
    // From here on nothing can be read, yet the answer equals that for an empty file: the digest
    // alone does not tell a caller which it was.
    EXPECT_EQ(FileDigestHex(dir.BaseDir() + "missing"), kEmpty);
    EXPECT_EQ(FileDigestHex(dir.BaseDir() + "folder"), kEmpty);
    EXPECT_EQ(FileDigestHex(dir.BaseDir() + "no\\such\\path"), kEmpty);
}

TEST(FileDigestHex, FileHeldOpenForWritingIsDigestedAsItStands) {
    TempDir dir;
    WriteBytes(dir / "f", "ab");
    std::ofstream writer(dir / "f", std::ios::binary | std::ios::app);
    writer << 'c';
    // Without the flush the 'c' could still sit in the stream's buffer, and the file on disk would
    // hold only "ab".
    writer.flush();
    EXPECT_EQ(FileDigestHex(dir.BaseDir() + "f"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileDigestHex, ListPathsWithBackslashes) {
    TempDir dir;
    std::filesystem::create_directories(dir / "system" / "data");
    WriteBytes(dir / "system" / "data" / "x.u", "abc");
    EXPECT_EQ(FileDigestHex(dir.BaseDir() + "system\\data\\x.u"),
              "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
} // namespace qm
