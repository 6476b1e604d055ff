/*
 * Reads what OUT publishes, builds the text of the list that follows it, and works out which files
 * in OUT nothing names any more. ReadPublished unpacks the channel's own list, adds what its
 * pointer and staged release name, and then gathers what the other channels need. The resulting
 * PublishedList is passed to StaleFiles, which joins it with the new files into one set of names
 * and reports the rest. Paths take two forms: list entries may use backslashes, while names in OUT
 * use "/", so entries are converted before they are compared.
 */
#include "tools/publish/PublishedList.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/delivery/ZstdUnpack.h"
#include "engine/list/BZip2Stream.h"
#include "engine/list/ListModel.h"
#include "engine/list/ListPointer.h"
#include "engine/list/ListSignature.h"
#include "engine/list/Stream.h"
#include "engine/list/UpdateList.h"
#include "platform/Files.h"
#include "platform/Signatures.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

namespace qm::publish {

namespace fs = std::filesystem;

namespace {

std::string Decompressed(const std::string& file) {
    platform::File in = platform::File::Open(file, platform::Access::Read, platform::Share::Read,
                                             platform::Disposition::OpenExisting);
    TFileStream source(in);
    TBZDecompressionStream stream(source);
    std::string text;
    std::vector<char> buffer(65536);
    // A read of 0 bytes marks the end of the stream.
    while (int32_t got = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size())))
        text.append(buffer.data(), static_cast<size_t>(got));
    return text;
}

// A list's file entries by path, the zstd objects, patches and parts it
// names as paths in OUT, and its descriptions by chunks.
void ReadEntries(const ListModel& list, std::map<std::string, ListEntry>& entries,
                 std::set<std::string>& smallerForms, std::map<std::string, ChunksEntry>& chunks) {
    // `entries` is replaced here, while `smallerForms` and `chunks` are only added to, so a caller
    // may pass sets that already hold something.
    entries = list.Entries();
    // The launcher's own entry is kept apart in the list; here it joins the others and wins over
    // one with the same path.
    if (list.Self())
        entries.insert_or_assign(list.Self()->path, *list.Self());
    const std::string objects = std::string(kObjectsFolder) + "/";
    // In this section and the two below, a line that does not parse is passed over and the rest
    // still count.
    for (const std::string& line : list.Section(kZstdSection))
        if (const std::optional<ZstdEntry> entry = ZstdEntry::Parse(line))
            smallerForms.insert(objects + ZstdObjectName(entry->sha256));
    for (const std::string& line : list.Section(kPatchesSection))
        if (const std::optional<PatchEntry> entry = PatchEntry::Parse(line))
            smallerForms.insert(objects + PatchName(entry->baseSha256, entry->sha256));
    for (const std::string& line : list.Section(kChunksSection))
        if (const std::optional<ChunksEntry> entry = ChunksEntry::Parse(line)) {
            // A description by chunks needs two files in OUT, the index and the parts, so both are
            // named.
            smallerForms.insert(objects + ChunkIndexName(entry->indexSha256));
            smallerForms.insert(objects + ChunkPartsName(entry->partsSha256));
            // The key is the digest of the described file, not of the index; a later line for the
            // same file replaces an earlier one.
            chunks[entry->sha256] = *entry;
        }
}

// The release the published pointer announces as staged; none where there
// is none, or its list is not in OUT as the pointer names it (then nothing
// of it can be released or kept).
std::optional<PublishedList::Staged> ReadStaged(const Options& o) {
    try {
        if (!platform::FileExists(PointerPath(o)))
            return std::nullopt;
        const ListPointer pointer = ListPointer::Parse(platform::ReadWholeFile(PointerPath(o)));
        if (!pointer.staged)
            return std::nullopt;
        const std::string object = ListObjectPath(pointer.staged->listSha256);
        const std::string text =
            UnpackZstdInMemory(platform::ReadWholeFile(o.out + "/" + object), {}, kLargestList);
        // The digest is taken of the unpacked text, since that is what the object's name stands
        // for. An object with other content counts as no staged release.
        if (platform::Sha256Hex(text.data(), text.size()) != pointer.staged->listSha256)
            return std::nullopt;
        PublishedList::Staged staged;
        staged.rev = pointer.staged->revision;
        staged.sha256 = pointer.staged->listSha256;
        staged.text = text;
        ReadEntries(ListModel(text), staged.entries, staged.named, staged.chunks);
        staged.named.insert(object);
        // An object is named by SHA-256, so an entry without a valid one adds no path.
        for (const auto& [path, entry] : staged.entries)
            if (IsSha256Hex(entry.sha256))
                staged.named.insert(ObjectPath(entry.sha256));
        return staged;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The key of the signature `text` carries; none where it carries none (or
// one that no player would take anyway).
void AddSignature(PublishedList& published, const std::string& file, const std::string& text) {
    try {
        // When reading the block throws, nothing has been added yet, so no entry with an empty key
        // is left behind.
        published.signatures.push_back({file, ReadSignatureBlock(text).publicKey});
    } catch (const EListSignature&) {
    }
}

// The size in an entry is that of the compressed file, not of the source, so `compressedSize` must
// be known before the list is built.
ListEntry EntryOf(const SourceFile& file) {
    return {ListPathOf(file.path), file.digest, std::to_string(file.compressedSize), file.sha256};
}

} // namespace

// The channel decides the file, here and in PointerPath, so a copy of the options with another
// channel is enough to read that channel's release.
std::string ListPath(const Options& o) {
    return o.out + "/" + ChannelFile(o.channel, kListFile);
}

std::string PointerPath(const Options& o) {
    return o.out + "/" + ChannelFile(o.channel, kPointerFile);
}

// Unlike the list and the pointer, this path does not depend on the channel.
std::string PlainPath(const Options& o, const std::string& path) {
    return o.out + "/" + path + ".bz2";
}

std::set<std::string> NamedByPublishedPointer(const Options& o) {
    std::set<std::string> named;
    try {
        if (!platform::FileExists(PointerPath(o)))
            return named;
        const ListPointer pointer = ListPointer::Parse(platform::ReadWholeFile(PointerPath(o)));
        named.insert(ListObjectPath(pointer.listSha256));
        for (const ListPointer::Patch& patch : pointer.patches)
            named.insert(ListPatchPath(patch.baseSha256, pointer.listSha256));
        if (pointer.staged)
            named.insert(ListObjectPath(pointer.staged->listSha256));
    } catch (const std::exception&) {
        // A pointer that does not read names nothing players could hold.
    }
    return named;
}

namespace {

// One channel's release.
PublishedList ReadRelease(const Options& o) {
    PublishedList published;
    // Without a list the result stays empty, `rev` included, and the pointer is not looked at.
    // Callers tell a missing release by the unset `rev`.
    if (!platform::FileExists(ListPath(o)))
        return published;
    published.text = Decompressed(ListPath(o));
    const ListModel list(published.text);
    published.rev = list.TryRevision();
    ReadEntries(list, published.entries, published.smallerForms, published.chunks);
    // Players who fetched the pointer just before still find what it names.
    published.smallerForms.merge(NamedByPublishedPointer(o));
    published.staged = ReadStaged(o);
    // Inserting keeps what is already there, so where both releases describe the same file, the
    // published one's description stays.
    if (published.staged)
        published.chunks.insert(published.staged->chunks.begin(), published.staged->chunks.end());
    AddSignature(published, ListPath(o), published.text);
    if (platform::FileExists(PointerPath(o)))
        AddSignature(published, PointerPath(o), platform::ReadWholeFile(PointerPath(o)));
    if (published.staged)
        AddSignature(published, o.out + "/" + ListObjectPath(published.staged->sha256),
                     published.staged->text);
    return published;
}

// The channels OUT holds a folder for, the live one first.
std::vector<std::string> ChannelsIn(const std::string& out) {
    // The empty name is the live channel. It is there even when OUT has no folder for channels.
    std::vector<std::string> channels{""};
    // With an error code, a missing channels folder gives an empty walk instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(out + "/" + kChannelsFolder, error))
        if (entry.is_directory() && IsChannelName(entry.path().filename().string()))
            channels.push_back(entry.path().filename().string());
    // A directory walk has no fixed order. Sorting matters because ReadOthers keeps the first
    // entry it meets for a path; the live channel is left out of the sort and stays in front.
    std::sort(channels.begin() + 1, channels.end());
    return channels;
}

// What the other channels' releases in OUT name, which this one's publish
// must leave in place: their players fetch them.
void ReadOthers(const Options& o, PublishedList& published) {
    for (const std::string& channel : ChannelsIn(o.out)) {
        if (channel == o.channel)
            continue;
        Options other = o;
        // Everything but the channel is the same, so the other release is read by the same steps
        // as this one.
        other.channel = channel;
        PublishedList release = ReadRelease(other);
        if (!release.rev)
            continue;
        published.othersNamed.insert(ChannelFile(channel, kListFile));
        published.othersNamed.merge(release.smallerForms);
        if (release.staged)
            published.othersNamed.merge(release.staged->named);
        for (const auto& [path, entry] : release.entries) {
            // Only the live channel's files are counted under their plain names, as in
            // "data\a.txt" giving "data/a.txt.bz2"; for the other channels only the objects are.
            if (channel.empty())
                published.othersNamed.insert(ReplaceAll(path, "\\", "/") + ".bz2");
            if (IsSha256Hex(entry.sha256))
                published.othersNamed.insert(ObjectPath(entry.sha256));
            // The first entry for a path stays, so the live channel's wins over those of the other
            // channels.
            published.others.try_emplace(path, entry);
        }
        published.chunks.merge(release.chunks);
        // A channel's first release: its players hold the live one's keys.
        if (channel.empty() && !published.rev)
            published.signatures = release.signatures;
    }
}

} // namespace

PublishedList ReadPublished(const Options& o) {
    // This must come before ReadOthers, which looks at `rev` to decide whether to take over the
    // live channel's signatures and adds only those chunk descriptions that are not there yet.
    PublishedList published = ReadRelease(o);
    ReadOthers(o, published);
    return published;
}

// Files keep the order they are given in within each section, so the same files in another order
// give another text, and with it another digest and signature.
std::string ListText(const Options& o, int32_t rev, const std::vector<SourceFile>& files,
                     const std::string& secretKey) {
    // Objects: where the files are under the names of their content; a key
    // that launchers before it pass over.
    std::string text = "[settings]\r\nRev|" + std::to_string(rev) + "\r\nModHosts|" +
                       (o.modHosts ? "1" : "0") + "\r\n" + kObjectsKey + "|" + kObjectsFolder +
                       "/\r\n[/settings]\r\n";
    // The hosts section is left out when there are no hosts, while the sections for files and
    // smaller forms are written even when empty.
    if (!o.hosts.empty()) {
        text += "[hosts]\r\n";
        for (const std::string& line : o.hosts)
            text += line + "\r\n";
        text += "[/hosts]\r\n";
    }
    for (const SourceFile& f : files)
        if (f.self)
            text += "[self]\r\n" + EntryOf(f).Format() + "\r\n[/self]\r\n";
    // Two passes over the same files, the critical ones first. The launcher's own file is skipped
    // in both, as it already has its section above.
    for (bool critical : {true, false}) {
        text += critical ? "[files_critical]\r\n" : "[files_normal]\r\n";
        for (const SourceFile& f : files)
            if (!f.self && f.critical == critical)
                text += EntryOf(f).Format() + "\r\n";
        text += critical ? "[/files_critical]\r\n" : "[/files_normal]\r\n";
    }
    // The smaller forms, in sections that launchers before them pass over.
    text += std::string("[") + kZstdSection + "]\r\n";
    // A size of 0 stands for no zstd object, so such a file gets no line.
    for (const SourceFile& f : files)
        if (f.zstdSize > 0)
            text += ZstdEntry{f.sha256, static_cast<int64_t>(f.zstdSize)}.Format() + "\r\n";
    text += std::string("[/") + kZstdSection + "]\r\n";
    text += std::string("[") + kPatchesSection + "]\r\n";
    for (const SourceFile& f : files) {
        for (const PatchEntry& patch : f.patches)
            text += patch.Format() + "\r\n";
        for (const PatchEntry& patch : f.links)
            text += patch.Format() + "\r\n";
    }
    text += std::string("[/") + kPatchesSection + "]\r\n";
    text += std::string("[") + kChunksSection + "]\r\n";
    for (const SourceFile& f : files)
        if (f.chunks)
            text += f.chunks->Format() + "\r\n";
    text += std::string("[/") + kChunksSection + "]\r\n";
    // The signature goes last because it is made from all the text above it; a section added after
    // this point would not be covered.
    if (!secretKey.empty())
        text += SignatureSection(text, secretKey, "\r\n");
    return text;
}

// Builds the full set of names to keep first and only then walks OUT. It returns paths relative to
// OUT and deletes nothing itself. A new kind of file with one of the endings below has to be added
// to the set, or it is reported as stale.
std::vector<std::string> StaleFiles(const Options& o, const std::vector<SourceFile>& files,
                                    const PublishedList& published) {
    std::set<std::string> named;
    const std::string objects = std::string(kObjectsFolder) + "/";
    // These names are added whether or not the file exists, such as a zstd object for a file that
    // has none. That does no harm, as the set is only asked about files found in the walk.
    for (const SourceFile& f : files) {
        named.insert(f.path + ".bz2");
        named.insert(ObjectPath(f.sha256));
        named.insert(objects + ZstdObjectName(f.sha256));
        for (const std::vector<PatchEntry>* kind : {&f.patches, &f.links})
            for (const PatchEntry& patch : *kind)
                named.insert(objects + PatchName(patch.baseSha256, patch.sha256));
        if (f.chunks) {
            named.insert(objects + ChunkIndexName(f.chunks->indexSha256));
            named.insert(objects + ChunkPartsName(f.chunks->partsSha256));
        }
    }
    named.insert(published.smallerForms.begin(), published.smallerForms.end());
    // Players fetching a staged release ahead find all of it, until a
    // publish after the one that released or replaced it.
    if (published.staged)
        named.insert(published.staged->named.begin(), published.staged->named.end());
    // A player holding the list that this one replaces still finds every
    // file and object it names.
    for (const auto& [path, entry] : published.entries) {
        // Entries hold list paths, so the separators are changed to match the "/" form the walk
        // below produces.
        named.insert(ReplaceAll(path, "\\", "/") + ".bz2");
        if (IsSha256Hex(entry.sha256))
            named.insert(ObjectPath(entry.sha256));
    }
    named.insert(published.othersNamed.begin(), published.othersNamed.end());
    // The list itself has one of the endings looked for, so without this line the current list
    // would be reported as stale.
    named.insert(ChannelFile(o.channel, kListFile));
    std::vector<std::string> stale;
    // The walk would throw on a folder that does not exist; here that simply means nothing is
    // stale.
    if (!fs::is_directory(o.out))
        return stale;
    for (auto it = fs::recursive_directory_iterator(o.out);
         it != fs::recursive_directory_iterator(); ++it) {
        // The path is made relative and given "/" on every platform, so it compares equal to the
        // names in the set: "data/a.txt.bz2", whatever OUT is called.
        const std::string path = fs::relative(it->path(), o.out).generic_string();
        // Files with other endings are never reported, so the lock file and anything foreign put
        // into OUT are left alone.
        const bool ours = path.ends_with(".bz2") || path.ends_with(".zst") ||
                          path.ends_with(".cdx") || path.ends_with(".zsc");
        if (it->is_regular_file() && ours && !named.count(path))
            stale.push_back(path);
    }
    // The walk's order is unspecified; sorting gives the same result for the same folder.
    std::sort(stale.begin(), stale.end());
    return stale;
}

} // namespace qm::publish
