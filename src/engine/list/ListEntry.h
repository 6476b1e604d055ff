// The update list's entries and the names they may give, for the launcher
// that reads them and the publisher that writes them alike: one entry with
// named fields, the rules a path must keep, the self entry's name, and the
// files that are the launcher's own and never the client's.
#pragma once

#include "engine/content/Validator.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// A file entry: "path|md5|size", or "sha256|path|md5|size" in a signed list.
// Fields count from the end of the line, so that a reader of the plain form
// passes over anything written in front of the path.
struct ListEntry {
    std::string path;   // relative to BaseDir, "\" between folders, as the list writes it
    std::string md5;    // 32 lower-case hexadecimal digits
    std::string size;   // the size of the compressed copy, as written (a decimal integer)
    std::string sha256; // the field in front of the path, if any

    // The fields' places, counted from the end of the line.
    static constexpr int kSizeField = 0;
    static constexpr int kDigestField = 1;
    static constexpr int kPathField = 2;

    // Nothing for a line of fewer than three fields.
    static std::optional<ListEntry> TryParse(const std::string& line);
    // The same, raising the list index error for the missing path field.
    static ListEntry Parse(const std::string& line);
    std::string Format() const;
    // The digests the file must have: its SHA-256 counts only where the
    // list's signature vouches for it.
    ExpectedContent Expected(bool signedList) const {
        return {md5, signedList ? sha256 : std::string()};
    }
    // The digests a check judges the file on the disk by: the expected ones,
    // and an unsigned list's SHA-256 too where it reads faster than MD5
    // (the MD5 then decides where the two disagree).
    ExpectedContent Checked(bool signedList) const {
        if (signedList || (IsSha256HexField() && Sha256ReadsFaster()))
            return {md5, sha256};
        return {md5, std::string()};
    }
    bool IsSha256HexField() const;
};

// Whether BaseDir + path stays inside BaseDir: not empty, not starting
// with "\", no ":", and no parent-folder component (also ".. ", which
// Windows reads as "..").
bool PathStaysInside(const std::string& path);

// Why the publisher may not publish a path (with "/" between folders), or
// nothing: launchers would refuse it or make another file of it (":", "|",
// "\", a ".." component, anything outside printable ASCII).
std::optional<std::string> PathRefusal(const std::string& path);

// The name the self entry may give: not empty, only ASCII letters, digits,
// ".", "-" and "_", and neither "." nor "..": a file directly in BaseDir.
bool IsBareFileName(const std::string& name);

// 64 lower-case hexadecimal digits, as a SHA-256 field must be.
bool IsSha256Hex(const std::string& text);
// 32 of them, as an MD5 field.
bool IsMd5Hex(const std::string& text);

// A path with "/" between folders as the list holds it, with "\\".
std::string ListPathOf(const std::string& path);

// Everything before the path's last separator ("\" or "/").
std::string FolderOf(const std::string& path);
// Everything after it.
std::string FileNameOf(const std::string& path);

// The files under the names of their content: "objects/<sha256>.bz2" beside
// the plain names, announced in the list's settings as "Objects|objects/"
// (a key that launchers before it pass over). Such a URL never changes
// content, so no cache on the way can serve a stale one.
inline constexpr const char* kObjectsKey = "Objects";
inline constexpr const char* kObjectsFolder = "objects";
// "objects/<sha256>.bz2", relative to the server's base.
std::string ObjectPath(const std::string& sha256);

// Smaller forms of a file, in the objects' folder beside its bzip2 object:
// the whole file as one zstd frame, "<sha256>.zst", and patches that make
// it out of an earlier version, "<base sha256>-<sha256>.zst". Both names
// follow from content alone. The list announces them in sections of their
// own, which launchers before them pass over:
//   [zstd]     sha256|size               (the object's size)
//   [patches]  sha256|base sha256|base md5|size
inline constexpr const char* kZstdSection = "zstd";
inline constexpr const char* kPatchesSection = "patches";
std::string ZstdObjectName(const std::string& sha256);
std::string PatchName(const std::string& baseSha256, const std::string& sha256);

// A size field of the smaller forms' sections: decimal digits only.
bool ParseSize(const std::string& text, int64_t& size);

struct ZstdEntry {
    std::string sha256;
    int64_t size = 0;
    // Nothing for a line that is not of this form.
    static std::optional<ZstdEntry> Parse(const std::string& line);
    std::string Format() const;
};

struct PatchEntry {
    std::string sha256;     // of the file it makes
    std::string baseSha256; // of the file it starts from
    std::string baseMd5;
    int64_t size = 0; // the patch's own size
    static std::optional<PatchEntry> Parse(const std::string& line);
    std::string Format() const;
    // Whether a file whose digest is `found` (of the kind the check judged
    // it by: SHA-256 for a signed list and where it reads faster, else MD5)
    // is this patch's base.
    // Told by its length which kind it is.
    bool StartsFrom(const std::string& found) const {
        return !found.empty() && found == (found.size() == 64 ? baseSha256 : baseMd5);
    }
};

// A large file described by its chunks, for a launcher that has a version
// of it the patches do not start from (damaged, changed, unknown): its
// description, "<index sha256>.cdx", names each chunk, and its parts,
// "<parts sha256>.zsc", hold each chunk as a zstd frame of its own, so
// that a launcher asks for the frames it lacks with ranges of an object
// that never changes. Both named by their own bytes, announced as
//   [chunks]  sha256|index sha256|index size|parts sha256|parts size
inline constexpr const char* kChunksSection = "chunks";
std::string ChunkIndexName(const std::string& indexSha256);
std::string ChunkPartsName(const std::string& partsSha256);

struct ChunksEntry {
    std::string sha256; // of the file it describes
    std::string indexSha256;
    int64_t indexSize = 0;
    std::string partsSha256;
    int64_t partsSize = 0;
    static std::optional<ChunksEntry> Parse(const std::string& line);
    std::string Format() const;
};

// Files of the launcher's own in a client folder (patterns over paths with
// "/", letter case ignored): never published, never a client file.
extern const char* const kLaunchersOwnFiles[];
bool IsLaunchersOwnFile(const std::string& path);

} // namespace qm
