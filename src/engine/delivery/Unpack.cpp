/*
 * Unpacks bzip2 data from one stream into another in fixed blocks, and puts a failure into words
 * that say what the data looked like instead. LimitsFor sets the ceiling that DecompressInto
 * checks on every block before the validator and the target see it. UnpackIntoReplacement takes
 * the copying as a callback, so it deals only with the files and their order, and hands back a
 * sealed replacement for the caller to carry on with.
 */
#include "engine/delivery/Unpack.h"

#include "common/TextRoutines.h"
#include "engine/delivery/DiskSpace.h"
#include "engine/delivery/Failure.h"
#include "engine/list/BZip2Stream.h"
#include "engine/list/Stream.h"
#include "platform/Files.h"

#include <algorithm>
#include <vector>

namespace qm {

namespace {

constexpr int32_t kCopyBufferSize = 65536;

} // namespace

std::string LooksLike(std::string_view head) {
    // substr cuts at the end of the head, so a head shorter than the prefix simply compares
    // unequal.
    auto starts = [&](std::string_view prefix) { return head.substr(0, prefix.size()) == prefix; };
    std::string lower;
    for (char c : head.substr(0, 256))
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const size_t first = lower.find_first_not_of(" \t\r\n");
    const std::string_view text =
        first == std::string::npos ? std::string_view() : std::string_view(lower).substr(first);
    if (head.empty())
        return "the body is empty";
    // Tested before HTML, so a page that opens with an XML declaration is reported as XML.
    if (text.substr(0, 5) == "<?xml")
        return "it is an XML document";
    // A known tag may stand anywhere in the first 256 bytes, so a page that starts with a comment
    // still counts as HTML.
    if (!text.empty() && text[0] == '<' &&
        (lower.find("<html") != std::string::npos || lower.find("<!doctype") != std::string::npos ||
         lower.find("<body") != std::string::npos || lower.find("<head") != std::string::npos))
        return "it is an HTML page";
    if (starts("\x1f\x8b"))
        return "it is gzip data";
    if (starts("PK\x03\x04"))
        return "it is a zip archive";
    if (starts("\x28\xb5\x2f\xfd"))
        return "it is zstd data";
    // Split in two because a hex escape takes in every hex digit after it: unsplit, the 7 would
    // become part of the escape.
    if (starts("\xfd"
               "7zXZ"))
        return "it is xz data";
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or not (above 0x7e),
    // so text with any in its head is shown as hex.
    const bool printable = std::all_of(head.begin(), head.end(), [](char c) {
        return (c >= 0x20 && c < 0x7f) || c == '\r' || c == '\n' || c == '\t';
    });
    if (printable)
        return "it is text beginning \"" + EscapeControl(std::string(head.substr(0, 40))) + "\"";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that the shift stays within 0 to 15: 0x9c gives digits 9 and 12, "9c". A
    // negative char would index before the table.
    for (unsigned char c : head.substr(0, 8))
        hex += std::string(hex.empty() ? "" : " ") + digits[c >> 4] + digits[c & 15];
    return "its first bytes are " + hex;
}

// The head matters only for a wrong magic; errors of other types keep their own message.
std::string UnpackFailureText(const std::exception& error, std::string_view head) {
    const auto* bzip2 = dynamic_cast<const EBZDecompressionError*>(&error);
    if (!bzip2)
        return error.what();
    switch (bzip2->Code()) {
    case kBzDataErrorMagic:
        return "not bzip2 data: " + LooksLike(head);
    case kBzDataError:
        return "damaged compressed data: a block or the check value does not match";
    case kBzUnexpectedEof:
        return "cut short: the compressed data ends before its end mark";
    case kBzSequenceError:
        return "more data follows the end of the compressed stream";
    case kBzMemError:
        return "out of memory while unpacking";
    case 0:
        return error.what();
    default:
        return "the bzip2 library failed (" + std::string(error.what()) + ")";
    }
}

UnpackLimits LimitsFor(int64_t compressedSize, const std::string& folder) {
    UnpackLimits limits;
    // The floor governs small files; a compressed size of 0 still gets it.
    limits.maxOutput = std::max(compressedSize * kExpansionLimit, kExpansionFloor);
    limits.diskFolder = folder;
    return limits;
}

// Returns the bytes written; the validator is only fed here, so its verdict is left to the caller.
// A negative maxOutput means no ceiling.
int64_t DecompressInto(TStream& source, TStream& target, ContentValidator& validator,
                       const UnpackLimits& limits, FunctionRef<void(TCustomBZip2Stream&)> onStep) {
    TBZDecompressionStream decompressor(source);
    decompressor.OnProgress = [&](TCustomBZip2Stream& sender) { onStep(sender); };
    DiskSpaceWatch disk(limits.diskFolder);
    int64_t written = 0;
    std::vector<char> buffer(kCopyBufferSize);
    while (int32_t got = decompressor.Read(buffer.data(), kCopyBufferSize)) {
        // Counted before writing, so the target never exceeds the ceiling: at 100000, a first
        // block of 65536 is written, and a second full one makes 131072 and throws.
        written += got;
        if (limits.maxOutput >= 0 && written > limits.maxOutput)
            throw EFailure(MakeFailure(
                FailureKind::NotUnpacked,
                "the unpacked file grew past " + std::to_string(limits.maxOutput) + " bytes, " +
                    std::to_string(kExpansionLimit) + " times its compressed size"));
        disk.Grew(written);
        validator.Feed(buffer.data(), static_cast<size_t>(got));
        target.WriteBuffer(buffer.data(), got);
    }
    return written;
}

platform::File OpenCompressed(const std::string& path) {
    return platform::File::Open(path, platform::Access::Read, platform::Share::Read,
                                platform::Disposition::OpenExisting);
}

std::unique_ptr<platform::ReplacementFile>
UnpackIntoReplacement(platform::File& compressed, const std::string& targetPath,
                      FunctionRef<void(TStream& source, TStream& target)> copy) {
    // If the copy throws, Seal is never reached and the unsealed replacement is destroyed with
    // this pointer.
    auto target = std::make_unique<platform::ReplacementFile>(targetPath);
    TFileStream source(compressed);
    TFileStream output(target->Stream());
    copy(source, output);
    // A client file that a crash leaves behind is found stale by its digest
    // at the next check, so the content need not be forced to disk here.
    target->Seal(/*durable=*/false);
    return target;
}

} // namespace qm
