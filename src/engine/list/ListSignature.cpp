/*
 * Finds, checks and writes the signature section that closes a signed list. ReadSignatureBlock
 * splits the text into lines with their offsets, finds the opening line and takes everything
 * before it as the signed text. VerifyListSignature then demands a key from the configured set
 * before it checks the signature over those bytes. SignatureSection makes the section that is read
 * back this way, and RequireSha256Fields checks that the file and self entries carry a SHA-256.
 */
#include "engine/list/ListSignature.h"

#include "engine/list/ListEntry.h"

#include "common/TextRoutines.h"
#include "engine/list/UpdateList.h"
#include "platform/Signatures.h"

#include <algorithm>

namespace qm {

namespace {

// The list's lines as its reader sees them: trimmed, each with the offset
// where it starts; nothing after a byte 26.
struct Line {
    // Counted in the untrimmed text, since the signature covers the raw bytes: in "ab\r\ncd" the
    // second line starts at 4.
    size_t start;
    std::string text;
};

std::vector<Line> ReadLines(const std::string& listText) {
    // find gives npos where there is no byte 26, and min turns that into the text's whole length.
    const size_t end = std::min(listText.find('\x1a'), listText.size());
    std::vector<Line> lines;
    size_t start = 0;
    while (start < end) {
        size_t stop = listText.find('\n', start);
        // A line break beyond the byte 26 must not stretch the last line past the end.
        if (stop == std::string::npos || stop > end)
            stop = end;
        lines.push_back({start, TrimControl(listText.substr(start, stop - start))});
        start = stop + 1;
    }
    return lines;
}

// The opening line of the signature section, outside every other section:
// inside one it would be that section's content to a reader.
size_t FindOpening(const std::vector<Line>& lines, const std::string& what) {
    std::string open;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        // While a section is open only its own closing line counts; other headers in it, even the
        // signature's, are content.
        if (!open.empty()) {
            if (text == "[/" + open + "]")
                open.clear();
        } else if (text == kSignatureOpening) {
            return i;
        } else if (text.size() > 2 && text.front() == '[' && text.back() == ']' && text[1] != '/') {
            // "[files]" leaves "files", so that "[/files]" closes it. A stray closing line outside
            // a section opens nothing.
            open = text.substr(1, text.size() - 2);
        }
    }
    throw EListSignature(what + " carries no signature");
}

std::string Decoded(const std::string& text, size_t length, const std::string& what) {
    const std::optional<std::string> bytes = platform::FromBase64(text);
    // The exact length is demanded here, so that keys and signatures reach the platform's routines
    // at their full size.
    if (!bytes || bytes->size() != length)
        throw EListSignature(what + " is not " + std::to_string(length) + " bytes of base64");
    return *bytes;
}

} // namespace

SignatureBlock ReadSignatureBlock(const std::string& listText, const std::string& what) {
    const std::vector<Line> lines = ReadLines(listText);
    const size_t opening = FindOpening(lines, what);
    std::vector<std::string> content;
    size_t i = opening + 1;
    for (; i < lines.size() && lines[i].text != kSignatureClosing; ++i)
        if (!lines[i].text.empty())
            content.push_back(lines[i].text);
    // The loop ran out of lines without meeting the closing one.
    if (i == lines.size())
        throw EListSignature("the signature section is cut short: no " +
                             std::string(kSignatureClosing));
    // The signature covers only what stands before its section, so any text after it would be
    // unsigned. Blank lines are let through.
    for (++i; i < lines.size(); ++i)
        if (!lines[i].text.empty())
            throw EListSignature(what + " goes on after its signature section");
    if (content.size() != 1)
        throw EListSignature(content.empty() ? "the signature section is empty"
                                             : "the signature section holds more than one line");
    const StringList fields = SplitFields(content[0], "|");
    // The line reads form, key, signature; counted from the end, these are fields 2, 1 and 0.
    if (fields.Count() != 3 || fields[2] != kSignatureForm)
        throw EListSignature("the signature is in a form not known here");
    SignatureBlock block;
    // The opening line's offset is also the length of the text before it: an opening at 120 means
    // that bytes 0 to 119 are signed.
    block.signedLength = lines[opening].start;
    block.publicKey = Decoded(fields[1], platform::kPublicKeyBytes, "the signature's key");
    block.signature = Decoded(fields[0], platform::kSignatureBytes, "the signature");
    return block;
}

std::vector<std::string> ParseListKeys(const std::string& setting) {
    std::vector<std::string> keys;
    for (const std::string& key : SplitWords(setting, " \t,")) {
        const std::string prefix = kKeyPrefix;
        // A word shorter than the prefix compares unequal too, so the substr below never starts
        // past its end.
        if (key.compare(0, prefix.size(), prefix) != 0)
            throw EListSignature("ListKey: \"" + key + "\" does not begin with " + prefix);
        keys.push_back(Decoded(key.substr(prefix.size()), platform::kPublicKeyBytes,
                               "ListKey: \"" + key + "\""));
    }
    // A key given twice counts twice.
    if (keys.size() > kMostListKeys)
        throw EListSignature("ListKey holds more than " + std::to_string(kMostListKeys) + " keys");
    return keys;
}

std::string FormatPublicKey(const std::string& rawKey) {
    return kKeyPrefix + platform::ToBase64(rawKey);
}

void VerifyListSignature(const std::string& listText, const std::vector<std::string>& keys,
                         const std::string& what) {
    const SignatureBlock block = ReadSignatureBlock(listText, what);
    // The block's key is only the list's own claim, so it must be among the configured ones before
    // its signature means anything. With no keys configured, every list is refused here.
    if (std::find(keys.begin(), keys.end(), block.publicKey) == keys.end())
        throw EListSignature(what + " is signed with a key that ListKey does not hold (" +
                             FormatPublicKey(block.publicKey) + ")");
    if (!platform::Verify(block.publicKey, block.signature, listText.substr(0, block.signedLength)))
        throw EListSignature("the signature does not match " + what +
                             ": it was changed after it was signed");
}

// The signed text must end with a line end and leave no section open, or the opening line would
// not be recognised as one. It must then be published byte for byte as signed, line ends included.
std::string SignatureSection(const std::string& signedText, const std::string& secretKey,
                             const std::string& lineEnd) {
    const std::string signature = platform::Sign(secretKey, signedText);
    return kSignatureOpening + lineEnd + kSignatureForm + "|" +
           platform::ToBase64(platform::PublicKeyOf(secretKey)) + "|" +
           platform::ToBase64(signature) + lineEnd + kSignatureClosing + lineEnd;
}

void RequireSha256Fields(TListFile& reader) {
    for (const char* section : {"files_critical", "files_normal", "self"}) {
        const StringList lines = reader.GetSection(section);
        // A list without one of these sections passes; only lines that are there must carry the
        // digest.
        if (lines[0] == kMissingSection)
            continue;
        for (int i = 0; i < lines.Count(); ++i) {
            const StringList fields = SplitFields(lines[i], "|");
            // Field 3 from the end stands in front of the path, so a plain "path|md5|size" line is
            // refused for its count.
            if (fields.Count() < 4 || !IsSha256Hex(fields[3]))
                throw EListSignature("[" + std::string(section) + "] line " +
                                     std::to_string(i + 1) + " carries no well-formed SHA-256");
        }
    }
}

} // namespace qm
