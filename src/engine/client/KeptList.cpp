/*
 * Keeps a list on disk behind one header line that carries its SHA-256, and gives it back only
 * while text and digest still agree. KeepList writes header and text through a replacement file,
 * and LoadKeptList reads the file whole and leaves the verdict to ParseKeptList. The released and
 * the staged list share this format and differ only in file name.
 */
#include "engine/client/KeptList.h"

#include "engine/client/LauncherFolder.h"
#include "platform/Files.h"
#include "platform/Signatures.h"

namespace qm {

namespace {

// The first line names the format and the SHA-256 of all that follows.
const char* const kHeader = "quillmark kept list 1 ";

} // namespace

std::string KeptListFile(const std::string& baseDir, KeptKind kind) {
    return LauncherFolder(baseDir) + (kind == KeptKind::Staged ? "staged-list" : "list");
}

std::string KeptListHeader(const std::string& sha256) {
    return kHeader + sha256 + "\n";
}

std::optional<KeptList> ParseKeptList(const std::string& text) {
    const std::string header = kHeader;
    const size_t end = text.find('\n');
    // The prefix has 22 characters and the digest 64, so the first newline must stand at index 86.
    // A text without a newline gives npos and fails the same test.
    if (end != header.size() + 64 || text.compare(0, header.size(), header) != 0)
        return std::nullopt;
    KeptList kept{text.substr(header.size(), 64), text.substr(end + 1)};
    if (platform::Sha256Hex(kept.text.data(), kept.text.size()) != kept.sha256)
        return std::nullopt;
    return kept;
}

std::optional<KeptList> LoadKeptList(const std::string& baseDir, bool& damaged, KeptKind kind) {
    damaged = false;
    const std::string file = KeptListFile(baseDir, kind);
    std::string text;
    try {
        if (!platform::FileExists(file))
            return std::nullopt;
        text = platform::ReadWholeFile(file);
    } catch (const std::exception&) {
        // A file that cannot be read counts as damaged too, whereas an absent one returns above
        // with the flag still false.
        damaged = true;
        platform::DeleteFileIfExists(file);
        return std::nullopt;
    }
    if (std::optional<KeptList> kept = ParseKeptList(text))
        return kept;
    damaged = true;
    platform::DeleteFileIfExists(file);
    return std::nullopt;
}

void KeepList(const std::string& baseDir, const KeptList& list, KeptKind kind) noexcept {
    try {
        platform::ForceFolders(LauncherFolder(baseDir));
        platform::ReplacementFile file(KeptListFile(baseDir, kind));
        // The digest is taken from the caller as it is, and a wrong one shows only at the next
        // load, which then drops the file.
        const std::string header = KeptListHeader(list.sha256);
        file.Stream().Write(header.data(), header.size());
        file.Stream().Write(list.text.data(), list.text.size());
        file.Commit(/*durable=*/false);
    } catch (const std::exception&) {
    }
}

void ForgetStagedList(const std::string& baseDir) noexcept {
    platform::DeleteFileIfExists(KeptListFile(baseDir, KeptKind::Staged));
}

} // namespace qm
