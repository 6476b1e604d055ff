// What decides that a file is the one the list names: its digests, taken
// as the bytes go by (as they are written, or as a file is read once) and
// judged once, at the end. MD5 for every list; SHA-256 as well where the
// list is signed.
#pragma once

#include "common/StopFlag.h"
#include "engine/content/Md5.h"

#include <memory>
#include <optional>
#include <string>

namespace qm {

namespace platform {
class Sha256;
}

// The digests an entry names; an empty one is not asked for.
struct ExpectedContent {
    std::string md5;
    std::string sha256;
};

struct ContentDigests {
    std::string md5;
    std::string sha256;
};

// Which of the named digests a judgement asks for. A file that has just
// arrived must match every one; a file already on the disk is told apart
// by the strongest alone (SHA-256 where named: the file that has it is the
// file the publisher digested, MD5 and all).
enum class Judging { Every, Strongest };

// Whether SHA-256 reads faster than MD5 here (the processor's SHA
// instructions do it at some 2 GB/s, MD5 at under 1): a check may then
// judge a file by the SHA-256 an unsigned list names beside its MD5.
// Measured once.
bool Sha256ReadsFaster();

class ContentValidator {
public:
    // `alsoSha256`: the SHA-256 is taken as well where none is named, for a
    // check that judges by it later.
    ContentValidator(ExpectedContent expected, Judging judging, bool alsoSha256 = false);
    ~ContentValidator();
    ContentValidator(ContentValidator&&) noexcept;
    ContentValidator& operator=(ContentValidator&&) = delete;
    ContentValidator(const ContentValidator&) = delete;

    // Takes the digests asked for and judges nothing: for the publisher,
    // which names them.
    static ContentValidator Taking(bool md5, bool sha256);

    void Feed(const void* data, size_t length);
    // Forgets what was fed: the content starts again.
    void Restart();
    // Once, after the last byte: why the content is not the one named, or
    // nothing when it is ("its MD5 is ..., the list names ...").
    std::optional<std::string> Judge();
    // The digests taken, after Judge.
    const ContentDigests& Digests() const { return found_; }
    // The digest a judgement of this kind rests on, as the digest cache
    // keeps it.
    const std::string& Decisive() const;
    // What a digest known from earlier (the cache's) says of the content:
    // nothing when it is of another kind than the one this judgement rests on.
    std::optional<bool> Vouches(const std::string& knownDigest) const;

private:
    ContentValidator(ExpectedContent expected, bool md5, bool sha256);

    ExpectedContent expected_;
    bool md5_;
    bool sha256_;             // judged
    bool takeSha256_ = false; // taken
    MD5Context context_;
    std::unique_ptr<platform::Sha256> sha_;
    ContentDigests found_;
};

// The digests asked for of a file read once, start to end. A file that is
// missing or cannot be read counts as empty content. Raises EStopped when
// `stop` is set meanwhile.
ContentDigests DigestFile(const std::string& path, bool md5, bool sha256, const StopFlag& stop);
// The same judged: why the file is not the one named, or nothing when it is.
struct FileVerdict {
    std::optional<std::string> wrong;
    ContentDigests digests;
    std::string decisive; // the digest the judgement rested on
    // Why a file that is there could not be read (another program holds it
    // without sharing it, this user has no right to it): judged as empty
    // content, which says nothing of the file's own.
    std::optional<std::string> unreadable;
};
FileVerdict JudgeFile(const std::string& path, ContentValidator validator, const StopFlag& stop);

// The MD5 of the file's whole content, as 32 lower-case hexadecimal digits.
// Never fails: a file that is missing, cannot be read or is empty gives the
// digest of empty content.
std::string FileDigestHex(const std::string& path);

} // namespace qm
