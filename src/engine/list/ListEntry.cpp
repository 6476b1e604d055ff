/*
 * Parses and writes the lines of the update list's sections, judges the paths they may name and
 * builds the names of content objects. SplitFields numbers the fields from the end of the line, so
 * field 0 is the last one, and Format writes them in the opposite order to the indexes that Parse
 * reads. The zstd, patches and chunks parsers demand an exact field count and well-formed digests
 * and sizes, whereas ListEntry::TryParse only counts fields and leaves their values unjudged.
 */
#include "engine/list/ListEntry.h"

#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "common/TextToNumber.h"

#include <algorithm>

namespace qm {

namespace {

// A component made of dots (and the blanks Windows drops behind them) that
// holds "..": the parent folder, as the system reads it.
bool IsParentComponent(const std::string& component) {
    // "..", ".. " and "..." count; "..a" does not, for its letter, nor does ". .", which has no
    // two dots together.
    if (component.find("..") == std::string::npos)
        return false;
    return component.find_first_not_of(". ") == std::string::npos;
}

// Tries the test on each piece between separators and stops at the first that passes. Empty pieces
// are tried too: "a//b" gives "a", "" and "b".
bool AnyComponent(const std::string& path, const char* separators,
                  bool (*test)(const std::string&)) {
    size_t start = 0;
    while (true) {
        const size_t end = path.find_first_of(separators, start);
        // substr takes a count, not an end; npos as the count means the rest of the path.
        if (test(path.substr(start, end == std::string::npos ? end : end - start)))
            return true;
        // Comes after the test, so that the last piece is judged too, as the ".." of "a/..".
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace

std::optional<ListEntry> ListEntry::TryParse(const std::string& line) {
    const StringList fields = SplitFields(line, "|");
    // kPathField is 2, so three fields are the least: "p|m|9" passes, "m|9" does not.
    if (fields.Count() <= kPathField)
        return std::nullopt;
    // "s|p|m|9" splits into 9, m, p, s, so the digest in front of the path is field 3. Fields
    // still further forward are dropped, and Format will not write them back.
    return ListEntry{fields[kPathField], fields[kDigestField], fields[kSizeField],
                     fields.Count() > kPathField + 1 ? fields[kPathField + 1] : std::string()};
}

ListEntry ListEntry::Parse(const std::string& line) {
    if (std::optional<ListEntry> entry = TryParse(line))
        return *entry;
    throw EListError(kPathField);
}

std::string ListEntry::Format() const {
    // An entry without a SHA-256 gets no leading "|", which would otherwise be read back as one
    // more, empty field.
    return (sha256.empty() ? "" : sha256 + "|") + path + "|" + md5 + "|" + size;
}

bool PathStaysInside(const std::string& path) {
    // Refusing ":" anywhere keeps out drive letters and, on NTFS, the names of alternate streams.
    if (path.empty() || path[0] == '\\' || path.find(':') != std::string::npos)
        return false;
    // Windows takes both characters as separators, so "a/..\b" has to be cut at either one.
    return !AnyComponent(path, "\\/", IsParentComponent);
}

// The tests run in order and the first that fails gives the reason. Control and non-ASCII bytes go
// first, so the later tests see printable ASCII only.
std::optional<std::string> PathRefusal(const std::string& path) {
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            // Windows reads the names in the player's ANSI code page.
            return "a name outside printable ASCII would become another name in the Windows "
                   "launcher";
    if (path.find(':') != std::string::npos)
        return "a path must not hold \":\"";
    if (path.find('|') != std::string::npos)
        return "a path must not hold \"|\", the list's field separator";
    if (path.find('\\') != std::string::npos)
        return "a name must not hold \"\\\", the list's folder separator";
    // Windows makes no file of such a name; its launcher keeps "<" and ">"
    // for letters of a folder's name that the code page lacks.
    if (path.find_first_of("<>\"?*") != std::string::npos)
        return "a name must not hold < > \" ? or *, which Windows refuses in a file's name";
    // "/" alone is enough here, since a path with "\" has been refused above.
    if (AnyComponent(path, "/", IsParentComponent))
        return "a path must not hold a \"..\" component";
    return std::nullopt;
}

bool IsBareFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The ranges are written out because isalnum would depend on the locale. Neither separators,
    // ":" nor blanks are among them.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

std::string ListPathOf(const std::string& path) {
    std::string listPath = path;
    std::replace(listPath.begin(), listPath.end(), '/', '\\');
    return listPath;
}

// Gives "" for a path without a separator, and cuts at whichever kind comes last: "a\b/c" gives
// "a\b".
std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// A path that ends in a separator has an empty name.
std::string FileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ObjectPath(const std::string& sha256) {
    return std::string(kObjectsFolder) + "/" + sha256 + ".bz2";
}

bool IsSha256Hex(const std::string& text) {
    // Capitals are refused, so that two digests can be compared as plain strings.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool IsMd5Hex(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string ZstdObjectName(const std::string& sha256) {
    return sha256 + ".zst";
}

std::string PatchName(const std::string& baseSha256, const std::string& sha256) {
    return baseSha256 + "-" + sha256 + ".zst";
}

bool ParseSize(const std::string& text, int64_t& size) {
    // The digits test goes first, so signs, blanks and prefixes never reach the conversion, which
    // is left to judge the range. Leading zeros pass.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
           TryStrToInt64(text, size) && size >= 0;
}

std::optional<ZstdEntry> ZstdEntry::Parse(const std::string& line) {
    const StringList fields = SplitFields(line, "|");
    ZstdEntry entry;
    // The count is tested first, which keeps the indexes after it in range. A size such as "007"
    // is accepted, but Format writes it back as "7".
    if (fields.Count() != 2 || !IsSha256Hex(fields[1]) || !ParseSize(fields[0], entry.size))
        return std::nullopt;
    entry.sha256 = fields[1];
    return entry;
}

std::string ZstdEntry::Format() const {
    return sha256 + "|" + std::to_string(size);
}

bool ListEntry::IsSha256HexField() const {
    // In an unsigned list the field in front of the path may hold anything, so Checked asks this
    // before it relies on the field.
    return IsSha256Hex(sha256);
}

std::string ChunkIndexName(const std::string& indexSha256) {
    return indexSha256 + ".cdx";
}

std::string ChunkPartsName(const std::string& partsSha256) {
    return partsSha256 + ".zsc";
}

std::optional<ChunksEntry> ChunksEntry::Parse(const std::string& line) {
    const StringList fields = SplitFields(line, "|");
    ChunksEntry entry;
    // From the end: parts size 0, parts digest 1, index size 2, index digest 3, file digest 4.
    // ParseSize writes straight into the entry, but a refused line returns nothing, so no
    // half-filled entry gets out.
    if (fields.Count() != 5 || !IsSha256Hex(fields[4]) || !IsSha256Hex(fields[3]) ||
        !ParseSize(fields[2], entry.indexSize) || !IsSha256Hex(fields[1]) ||
        !ParseSize(fields[0], entry.partsSize))
        return std::nullopt;
    entry.sha256 = fields[4];
    entry.indexSha256 = fields[3];
    entry.partsSha256 = fields[1];
    return entry;
}

std::string ChunksEntry::Format() const {
    return sha256 + "|" + indexSha256 + "|" + std::to_string(indexSize) + "|" + partsSha256 + "|" +
           std::to_string(partsSize);
}

std::optional<PatchEntry> PatchEntry::Parse(const std::string& line) {
    const StringList fields = SplitFields(line, "|");
    PatchEntry entry;
    // The digests' lengths, 64 and 32, are settled here; StartsFrom tells the two kinds apart by
    // length alone.
    if (fields.Count() != 4 || !IsSha256Hex(fields[3]) || !IsSha256Hex(fields[2]) ||
        !IsMd5Hex(fields[1]) || !ParseSize(fields[0], entry.size))
        return std::nullopt;
    entry.sha256 = fields[3];
    entry.baseSha256 = fields[2];
    entry.baseMd5 = fields[1];
    return entry;
}

std::string PatchEntry::Format() const {
    return sha256 + "|" + baseSha256 + "|" + baseMd5 + "|" + std::to_string(size);
}

// The closing nullptr ends the loop in IsLaunchersOwnFile, so new patterns go before it. The
// header's extern declaration gives this const array its external linkage.
const char* const kLaunchersOwnFiles[] = {
    "_settings.ini",     // each player's own settings and revision
    "system/option.ini", // the game options each player sets
    ".quillmark/*",      // the launcher's folder: log, digests, partial downloads
    "files.lst",         // working copies of the list, of this launcher and earlier ones
    "files.lst.bz2",
    "files.lst.new",
    "files.lst.new.bz2",
    "Update.bat", // the self-update's scripts and file
    "Update.sh",
    "*.New",
    "backup/*",    // the backup folder
    "*.qm-??????", // files being written, before they take their names
    nullptr,
};

bool IsLaunchersOwnFile(const std::string& path) {
    const std::string lower = AsciiLower(path);
    for (const char* const* p = kLaunchersOwnFiles; *p; ++p)
        if (GlobMatches(AsciiLower(*p), lower))
            return true;
    return false;
}

} // namespace qm
