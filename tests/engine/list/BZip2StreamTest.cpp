/*
 * Runs a bzip2 decompressing stream over real files and checks what reading, seeking and refused
 * calls give. The fixture writes compressed bytes to a temporary folder, opens the file, puts a
 * file stream over it and the decompressing stream on top, so data flows up that chain. The upper
 * layers depend on the lower ones, so they are released from the top down before the file is
 * rewritten. Errors are compared by their message text.
 */
#include "engine/list/BZip2Stream.h"
#include "support/Compress.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using test::TempDir;
using test::WriteBytes;

// A decompressing stream over a compressed file of `content`.
class DecompressionStream : public ::testing::Test {
protected:
    // Releases from the top down and builds from the bottom up, because the stream reads through
    // source_ and source_ through file_. A test may call it repeatedly, as the loop over refused
    // bodies does.
    void Open(const std::string& compressed) {
        stream_.reset(); // the open file keeps others from writing it
        source_.reset();
        file_ = platform::File();
        WriteBytes(dir_ / "c.bz2", compressed);
        file_ = platform::File::Open(dir_.BaseDir() + "c.bz2", platform::Access::Read,
                                     platform::Share::Read, platform::Disposition::OpenExisting);
        source_.emplace(file_);
        stream_.emplace(*source_);
    }
    std::string ReadAll() {
        std::string out;
        char buffer[4096];
        // A return of 0 marks the end of the data; a short read just adds fewer than 4096 bytes
        // and the loop goes on.
        while (int32_t got = stream_->Read(buffer, sizeof buffer))
            out.append(buffer, static_cast<size_t>(got));
        return out;
    }
    // Turns the outcome into text, so one EXPECT_EQ catches both a missing and a wrong error.
    // Another exception type passes through and fails the test.
    static std::string Message(const std::function<void()>& action) {
        try {
            action();
        } catch (const EBZDecompressionError& e) {
            return e.what();
        }
        return "no error";
    }

    // Members are destroyed in reverse order of declaration: the stream before its source, the
    // source before the file, and the folder last.
    TempDir dir_;
    platform::File file_;
    std::optional<TFileStream> source_;
    std::optional<TBZDecompressionStream> stream_;
    const std::string content_ = test::TextLike(300000, 5);
};

TEST_F(DecompressionStream, DeliversTheContentThenZero) {
    Open(test::Bzip2(content_));
    EXPECT_EQ(ReadAll(), content_);
    char byte;
    EXPECT_EQ(stream_->Read(&byte, 1), 0);
}

TEST_F(DecompressionStream, RefusedDataRaisesTheLibraryCode) {
    for (const test::RefusedBody& c : test::RefusedBodies(test::Bzip2(content_))) {
        Open(c.data);
        EXPECT_EQ(Message([&] { ReadAll(); }), c.message) << c.name;
    }
}

TEST_F(DecompressionStream, TwoStreamsDeliverTheFirstBeforeTheError) {
    // Five bytes use up the first body, so the error for what follows it comes with the next read
    // and costs no good data.
    Open(test::Bzip2("first") + test::Bzip2("second"));
    char buffer[5];
    ASSERT_EQ(stream_->Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    EXPECT_EQ(Message([&] { stream_->Read(buffer, 5); }), "error -1");
}

TEST_F(DecompressionStream, SeekFollowsItsTable) {
    Open(test::Bzip2(content_));
    char buffer[100];
    stream_->ReadBuffer(buffer, 100);
    EXPECT_EQ(stream_->Seek(0, TSeekOrigin::soCurrent), 100); // position query reads nothing
    EXPECT_EQ(stream_->Seek(0, TSeekOrigin::soCurrent), 100);
    EXPECT_EQ(stream_->Seek(5000, TSeekOrigin::soCurrent), 5100);
    EXPECT_EQ(stream_->Seek(9000, TSeekOrigin::soBeginning), 9000);
    stream_->ReadBuffer(buffer, 10);
    EXPECT_EQ(std::string(buffer, 10), content_.substr(9000, 10));

    // The position is now 9010, from 9000 plus the 10 bytes read. An absolute target must lie
    // ahead of it, so 9010 itself is refused as well as 100; the exception is 0, which restarts
    // below.
    const std::pair<int64_t, TSeekOrigin> invalid[] = {
        {0, TSeekOrigin::soEnd},          {-1, TSeekOrigin::soCurrent},
        {9010, TSeekOrigin::soBeginning}, {100, TSeekOrigin::soBeginning},
        {-5, TSeekOrigin::soBeginning},
    };
    for (auto [offset, origin] : invalid)
        EXPECT_EQ(Message([&] { stream_->Seek(offset, origin); }), "Invalid stream operation")
            << offset;
    EXPECT_EQ(Message([&] { stream_->GetSize(); }), "Invalid stream operation");
    EXPECT_EQ(Message([&] { stream_->Write(buffer, 1); }), "Invalid stream operation");

    EXPECT_EQ(stream_->Seek(0, TSeekOrigin::soBeginning), 0); // restart
    stream_->ReadBuffer(buffer, 10);
    EXPECT_EQ(std::string(buffer, 10), content_.substr(0, 10));
}

TEST_F(DecompressionStream, SkippingPastTheEndIsAReadError) {
    Open(test::Bzip2("short"));
    EXPECT_THROW(stream_->Seek(10, TSeekOrigin::soCurrent), EReadError);
}

TEST_F(DecompressionStream, ReadsFromWhereTheSourceStoodAtConstruction) {
    const std::string compressed = test::Bzip2(content_);
    Open(compressed);
    stream_.reset();
    source_.reset();
    file_ = platform::File();
    WriteBytes(dir_ / "c.bz2", "PREFIX" + compressed);
    file_ = platform::File::Open(dir_.BaseDir() + "c.bz2", platform::Access::Read,
                                 platform::Share::Read, platform::Disposition::OpenExisting);
    source_.emplace(file_);
    // The prefix is 6 bytes long, so the compressed data begins here. The move has to come before
    // the stream is built.
    source_->Seek(6, TSeekOrigin::soBeginning);
    stream_.emplace(*source_);
    char buffer[10];
    stream_->ReadBuffer(buffer, 10);
    // A position query or a move of the source between reads changes nothing.
    source_->Seek(0, TSeekOrigin::soBeginning);
    stream_->ReadBuffer(buffer, 10);
    EXPECT_EQ(std::string(buffer, 10), content_.substr(10, 10));
}

TEST_F(DecompressionStream, ProgressFiresAfterEveryStep) {
    Open(test::Bzip2(content_));
    int steps = 0;
    stream_->OnProgress = [&](TCustomBZip2Stream& sender) {
        EXPECT_EQ(&sender, &*stream_);
        ++steps;
    };
    ReadAll();
    EXPECT_GT(steps, 0);
}

} // namespace
} // namespace qm
