/*
 * Stores a list as a zstd object named by its digest, adds patches from earlier lists, and ties
 * them together in a pointer. WritePointer fills a ListPointer as it goes: each object or patch is
 * first looked up in OUT by its size and made only where it is missing, then recorded both in the
 * pointer and in the set of paths it returns. The pointer text is formatted after all of that,
 * because it carries the sizes found or made on the way.
 */
#include "tools/publish/PointerWriter.h"

#include "engine/list/ListEntry.h"
#include "engine/list/ListPointer.h"
#include "engine/list/ListSignature.h"
#include "platform/Files.h"
#include "platform/Signatures.h"
#include "tools/publish/PatchChoice.h"
#include "tools/publish/PublishedList.h"
#include "tools/publish/ZstdWriter.h"

namespace qm::publish {

namespace {

std::string InOut(const Options& o, const std::string& path) {
    return o.out + "/" + path;
}

// Only the pointer is committed as durable. It is rewritten under a fixed name, while objects and
// patches have digests in their names.
void WriteNew(const std::string& path, const std::string& bytes, bool durable) {
    platform::ReplacementFile file(path);
    file.Stream().Write(bytes.data(), bytes.size());
    file.Commit(durable);
}

// The size of what OUT holds at `path`; nothing where it is not there.
std::optional<uint64_t> SizeIn(const std::string& path) {
    if (const std::optional<platform::FileStamp> stamp = platform::StampOf(path))
        return static_cast<uint64_t>(stamp->size);
    return std::nullopt;
}

// The list's zstd object, where OUT lacks it; its size.
uint64_t WriteListObject(const Options& o, const std::string& listText, const std::string& sha256,
                         uint64_t& written) {
    // The name comes from the digest of the uncompressed text, so an object already there stands
    // for this list. Its size is returned and `written` stays as it was.
    const std::string object = InOut(o, ListObjectPath(sha256));
    if (const std::optional<uint64_t> size = SizeIn(object))
        return *size;
    const std::string bytes = ZstdInMemory(listText, {});
    WriteNew(object, bytes, false);
    written += bytes.size();
    return bytes.size();
}

} // namespace

std::set<std::string> WritePointer(const Options& o, const std::string& listText, int32_t rev,
                                   const History* history, const std::string& secretKey,
                                   const StopFlag& stop, uint64_t& written, size_t& patches,
                                   const StagedList* staged) {
    platform::ForceFolders(o.out + "/" + kObjectsFolder);
    ListPointer pointer;
    pointer.revision = rev;
    pointer.listSha256 = platform::Sha256Hex(listText.data(), listText.size());
    std::set<std::string> named{ListObjectPath(pointer.listSha256)};
    // The function returns a plain number, so this optional always holds a value and can be
    // dereferenced without a check.
    const std::optional<uint64_t> objectSize =
        WriteListObject(o, listText, pointer.listSha256, written);
    pointer.listSize = static_cast<int64_t>(*objectSize);
    if (history) {
        for (const History::Version& base :
             history->EarlierLists(pointer.listSha256, kListPatches, stop)) {
            const std::string path = ListPatchPath(base.sha256, pointer.listSha256);
            // A patch already in OUT is announced without being weighed again. One that was turned
            // down is not stored, so the next run makes and weighs it anew.
            std::optional<uint64_t> size = SizeIn(InOut(o, path));
            if (!size) {
                const std::string bytes = ZstdInMemory(
                    listText, platform::ReadWholeFile(history->ContentOf(base.sha256)));
                // One that saves little is not worth a request of its own.
                if (!WorthAPatch(bytes.size(), *objectSize))
                    continue;
                WriteNew(InOut(o, path), bytes, false);
                written += bytes.size();
                ++patches;
                size = bytes.size();
            }
            pointer.patches.push_back({base.sha256, static_cast<int64_t>(*size)});
            named.insert(path);
        }
    }
    // A staged list gets its whole object but no patches.
    if (staged) {
        ListPointer::Staged next;
        next.revision = staged->rev;
        next.listSha256 = platform::Sha256Hex(staged->text.data(), staged->text.size());
        next.listSize =
            static_cast<int64_t>(WriteListObject(o, staged->text, next.listSha256, written));
        named.insert(ListObjectPath(next.listSha256));
        pointer.staged = std::move(next);
    }
    // The signature is computed over the complete text, the staged part included, so nothing may
    // be added to the pointer after this.
    std::string text = pointer.Format();
    if (!secretKey.empty())
        text += SignatureSection(text, secretKey, "\r\n");
    const std::string path = PointerPath(o);
    std::string published;
    // A pointer that cannot be read leaves `published` empty, so it is replaced like a missing one
    // instead of ending the publish.
    try {
        if (platform::FileExists(path))
            published = platform::ReadWholeFile(path);
    } catch (const std::exception&) {
    }
    if (published != text) {
        WriteNew(path, text, /*durable=*/true);
        written += text.size();
    }
    return named;
}

} // namespace qm::publish
