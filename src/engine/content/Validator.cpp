/*
 * Computes MD5 and SHA-256 over content fed in pieces and compares them with the digests a list
 * names. Feed passes each piece to the hashes in use, Judge closes them and fills found_, and
 * Digests and Decisive have something to give only after that. JudgeFile runs this sequence over a
 * file on disk, and DigestFile and FileDigestHex are built on it.
 */
#include "engine/content/Validator.h"

#include "platform/Files.h"
#include "platform/Signatures.h"
#include "platform/SystemError.h"

#include <chrono>
#include <vector>

namespace qm {

// MD5 is judged under Every, or when no SHA-256 is named. With both named, Strongest judges
// SHA-256 alone and Feed skips MD5.
ContentValidator::ContentValidator(ExpectedContent expected, Judging judging, bool alsoSha256)
    : ContentValidator(expected, judging == Judging::Every || expected.sha256.empty(),
                       !expected.sha256.empty()) {
    if (alsoSha256 && !takeSha256_) {
        takeSha256_ = true;
        // The delegated constructor ran Restart while takeSha256_ was still false, so sha_ does
        // not exist until this second call.
        Restart();
    }
}

ContentValidator::ContentValidator(ExpectedContent expected, bool md5, bool sha256)
    : expected_(std::move(expected)), md5_(md5), sha256_(sha256), takeSha256_(sha256) {
    Restart();
}

ContentValidator ContentValidator::Taking(bool md5, bool sha256) {
    return ContentValidator({}, md5, sha256);
}

void ContentValidator::Restart() {
    MD5Init(context_);
    if (takeSha256_)
        sha_ = std::make_unique<platform::Sha256>();
}

bool Sha256ReadsFaster() {
    // A function-local static, so the timing runs on the first call only, even with several
    // threads. Each digest reads 4 MiB twice, and a tie counts as not faster.
    static const bool faster = [] {
        const std::vector<unsigned char> piece(4 << 20, 0x5a);
        auto time = [&](auto digest) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 2; ++i)
                digest();
            return std::chrono::steady_clock::now() - start;
        };
        const auto md5 = time([&] {
            MD5Context context;
            MD5Init(context);
            MD5Update(context, piece.data(), piece.size());
            MD5Final(context);
        });
        const auto sha = time([&] {
            platform::Sha256 sha256;
            sha256.Update(piece.data(), piece.size());
            sha256.Finish();
        });
        return sha < md5;
    }();
    return faster;
}

ContentValidator::~ContentValidator() = default;
ContentValidator::ContentValidator(ContentValidator&&) noexcept = default;

void ContentValidator::Feed(const void* data, size_t length) {
    if (md5_)
        MD5Update(context_, data, length);
    if (sha_)
        sha_->Update(data, length);
}

std::optional<std::string> ContentValidator::Judge() {
    if (md5_)
        found_.md5 = DigestToHex(MD5Final(context_));
    if (sha_)
        found_.sha256 = sha_->FinishHex();
    // Each message must begin with "its ": the delivery pipeline cuts those four characters off
    // with substr(4).
    if (md5_ && found_.md5 != expected_.md5)
        return "its MD5 is " + found_.md5 + ", the list names " + expected_.md5;
    if (sha256_ && found_.sha256 != expected_.sha256)
        return "its SHA-256 is " + found_.sha256 + ", the signed list names " + expected_.sha256;
    return std::nullopt;
}

const std::string& ContentValidator::Decisive() const {
    return sha256_ ? found_.sha256 : found_.md5;
}

// Lengths tell the kinds apart: 32 hexadecimal digits for MD5, 64 for SHA-256. Where both are
// judged, one known digest cannot settle it.
std::optional<bool> ContentValidator::Vouches(const std::string& knownDigest) const {
    const std::string& named = sha256_ ? expected_.sha256 : expected_.md5;
    // An MD5 says nothing of a SHA-256, nor the other way round.
    if (knownDigest.size() != named.size() || (md5_ && sha256_))
        return std::nullopt;
    return knownDigest == named;
}

ContentDigests DigestFile(const std::string& path, bool md5, bool sha256, const StopFlag& stop) {
    // Nothing is named here, so the verdict's `wrong` means nothing and only the digests are
    // passed on.
    return JudgeFile(path, ContentValidator::Taking(md5, sha256), stop).digests;
}

FileVerdict JudgeFile(const std::string& path, ContentValidator validator, const StopFlag& stop) {
    FileVerdict verdict;
    try {
        platform::ScannedFile::Open(path).Feed([&](const uint8_t* data, size_t length) {
            stop.ThrowIfStopped();
            validator.Feed(data, length);
        });
    } catch (const EInOutError& e) {
        // Without this, the pieces read before the error would stay in the digest.
        validator.Restart(); // content that cannot be read counts as no content
        if (platform::IsAccessRefused(e.ErrorCode()))
            verdict.unreadable = e.what();
    }
    verdict.wrong = validator.Judge();
    verdict.digests = validator.Digests();
    verdict.decisive = validator.Decisive();
    return verdict;
}

std::string FileDigestHex(const std::string& path) {
    static const StopFlag never;
    return DigestFile(path, true, false, never).md5;
}

} // namespace qm
