#include "tools/publish/Publisher.h"

#include "common/TextRoutines.h"
#include "engine/content/Validator.h"
#include "engine/delivery/ZstdUnpack.h"
#include "engine/list/BZip2Compressor.h"
#include "engine/list/ListEntry.h"
#include "engine/list/ListSignature.h"
#include "platform/Files.h"
#include "platform/HostNames.h"
#include "platform/Signatures.h"
#include "tools/publish/ChunkWriter.h"
#include "tools/publish/PatchChoice.h"
#include "tools/publish/PointerWriter.h"
#include "tools/publish/PublishLock.h"
#include "tools/publish/PublishedList.h"
#include "tools/publish/SigningKey.h"
#include "tools/publish/SourceScan.h"
#include "tools/publish/WorkerPool.h"
#include "tools/publish/ZstdWriter.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace qm::publish {

namespace fs = std::filesystem;

namespace {

std::string Backslashed(const std::string& path) {
    return ReplaceAll(path, "/", "\\");
}

void CheckOptions(const Options& o) {
    for (const std::string& line : o.hosts) {
        const StringList fields = SplitFields(line, "|");
        if (fields.Count() < 2)
            throw Refusal("host line \"" + line + "\": needs an address and a host name");
        // Launchers skip such lines: better said now than found missing.
        if (!platform::IsIpAddress(fields[1]) || !IsPlainHostName(fields[0]))
            throw Refusal("host line \"" + line +
                          "\": an IP address and a host name of letters, digits, - and . only");
    }
    if (!o.history.empty()) {
        // Kept apart from what is served and from what is published: in
        // either it would be served to players, or published as the client.
        const fs::path history = fs::weakly_canonical(o.history);
        for (const std::string& folder : {o.out, o.source}) {
            const fs::path relative = history.lexically_relative(fs::weakly_canonical(folder));
            if (!relative.empty() && *relative.begin() != "..")
                throw Refusal("--history " + o.history + " must lie outside " + folder);
        }
    }
    if (o.dropSignature && !o.signKey.empty())
        throw Refusal("--drop-signature and --sign-key: a list is either signed or not");
    if (o.changeKey && o.signKey.empty())
        throw Refusal("--change-key: needs --sign-key with the new key");
    if (o.rev && *o.rev < 0)
        throw Refusal("--rev " + std::to_string(*o.rev) + ": a revision is never negative");
}

// Players whose ListKey holds the key that signed what OUT publishes take
// only a list signed by a key they hold: any other, or none, and every one
// of them stays where it is ("Update Failed") until a list they take comes.
// Refused unless the admin says it is meant; when it is, said all the same.
void GuardSignature(const Options& o, const PublishedList& published, const std::string& secretKey,
                    std::vector<std::string>& warnings) {
    const std::string key = secretKey.empty() ? "" : platform::PublicKeyOf(secretKey);
    for (const PublishedList::Signature& s : published.signatures) {
        if (s.publicKey == key)
            continue;
        const std::string old = FormatPublicKey(s.publicKey);
        const std::string stay = " and stay at revision " +
                                 std::to_string(published.rev.value_or(0)) +
                                 " (\"Update Failed\") until a list signed with a key they hold "
                                 "is published. ";
        if (key.empty() && o.dropSignature) {
            warnings.push_back("--drop-signature: the list is no longer signed; players whose "
                               "ListKey is set refuse it until a signed one is published");
        } else if (key.empty()) {
            throw Refusal(s.file + " is signed with " + old +
                          ": every player whose ListKey holds that key would refuse a list "
                          "without a signature" +
                          stay +
                          "Publish with --sign-key and the key file that signed it, or add "
                          "--drop-signature to publish it unsigned all the same");
        } else if (o.changeKey) {
            warnings.push_back("--change-key: the list is signed with " + FormatPublicKey(key) +
                               ", no longer with " + old +
                               "; players whose ListKey does not hold the new key refuse it");
        } else {
            const std::string now = FormatPublicKey(key);
            throw Refusal(s.file + " is signed with " + old + ", --sign-key " + o.signKey + " is " +
                          now + ": every player whose ListKey does not hold " + now +
                          " would refuse the list" + stay +
                          "Sign with the key file that signed it. To change the key, give the "
                          "players ListKey=" +
                          old + " " + now + " first, then publish once with --change-key");
        }
        return;
    }
}

// Counts what has been read, for the progress line.
class Meter {
public:
    Meter(const std::function<void(const Progress&)>& report, uint64_t bytes, size_t files)
        : report_(report) {
        progress_.bytesTotal = bytes;
        progress_.filesTotal = files;
    }
    void Read(uint64_t bytes) {
        std::lock_guard lock(mutex_);
        progress_.bytesDone += bytes;
        ++progress_.filesDone;
        if (report_)
            report_(progress_);
    }
    // The compressing comes on top of the reading for the digests.
    void Grow(uint64_t bytes, size_t files) {
        std::lock_guard lock(mutex_);
        progress_.bytesTotal += bytes;
        progress_.filesTotal += files;
    }
    uint64_t Total() const { return progress_.bytesDone; }

private:
    const std::function<void(const Progress&)>& report_;
    std::mutex mutex_;
    Progress progress_;
};

std::vector<uint64_t> SizesOf(const std::vector<SourceFile*>& files) {
    std::vector<uint64_t> sizes;
    for (const SourceFile* f : files)
        sizes.push_back(f->size);
    return sizes;
}

// The .bz2 the published list names for the file, when OUT holds it at the
// size the list names: what may stand for the file if its digest is the same.
std::optional<uint64_t> PublishedCopy(const SourceFile& file, const Options& o,
                                      const PublishedList& published) {
    auto known = published.entries.find(Backslashed(file.path));
    std::error_code error;
    const uint64_t existing = fs::file_size(o.out + "/" + file.path + ".bz2", error);
    if (error || known == published.entries.end() || known->second.size != std::to_string(existing))
        return std::nullopt;
    return existing;
}

// A .bz2 made as the bytes go by, into a new file beside its target.
class Bzip2Copy {
public:
    explicit Bzip2Copy(const std::string& target)
        : out_(std::make_unique<platform::ReplacementFile>(target)) {}
    void Add(const char* data, size_t count) {
        compressor_.Add(data, count, [&](const char* d, size_t n) { Write(d, n); });
    }
    std::unique_ptr<platform::ReplacementFile> Finish(uint64_t& written) {
        compressor_.Finish([&](const char* d, size_t n) { Write(d, n); });
        out_->Seal(/*durable=*/false);
        written = written_;
        return std::move(out_);
    }

private:
    void Write(const char* data, size_t count) {
        out_->Stream().Write(data, count);
        written_ += count;
    }
    std::unique_ptr<platform::ReplacementFile> out_;
    BZip2Compressor compressor_{9};
    uint64_t written_ = 0;
};

constexpr size_t kPiece = 1 << 20;

// Each worker keeps its buffer: thousands of small files must not each pay
// for a fresh one.
char* PieceBuffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[kPiece]);
    return buffer.get();
}

using Staged = std::vector<std::unique_ptr<platform::ReplacementFile>>;

std::string InOut(const Options& o, const std::string& name) {
    return o.out + "/" + kObjectsFolder + "/" + name;
}

platform::File OpenSource(const SourceFile& file) {
    return platform::File::Open(file.source, platform::Access::Read, platform::Share::Read,
                                platform::Disposition::OpenExisting);
}

// The file from start to end, in pieces.
template <typename Use> void EachPiece(platform::File& in, const StopFlag& stop, Use use) {
    char* const buffer = PieceBuffer();
    while (const size_t got = in.Read(buffer, kPiece)) {
        stop.ThrowIfStopped();
        use(buffer, got);
    }
}

// The staged release's .bz2 of the file under its content's name, where
// OUT has it: it stands for the file when the file is the staged one.
bool StagedCopy(const SourceFile& file, const PublishedList& published, const Options& o) {
    if (!published.staged)
        return false;
    auto entry = published.staged->entries.find(Backslashed(file.path));
    return entry != published.staged->entries.end() && IsSha256Hex(entry->second.sha256) &&
           platform::FileExists(o.out + "/" + ObjectPath(entry->second.sha256));
}

// The .bz2 OUT holds under the name of the file's content; nothing where
// it holds none.
std::optional<uint64_t> ContentCopy(const SourceFile& file, const Options& o) {
    std::error_code error;
    const uint64_t size = fs::file_size(o.out + "/" + ObjectPath(file.sha256), error);
    if (error || file.sha256.empty())
        return std::nullopt;
    return size;
}

std::string Bzip2Target(const Options& o, const SourceFile& file) {
    const std::string target = o.out + "/" + file.path + ".bz2";
    platform::ForceFolders(fs::path(target).parent_path().string());
    return target;
}

// Whether the file is read again after its digests, for its .bz2 or its
// zstd object.
bool NeedsAnotherRead(const SourceFile& f) {
    return (f.compress && !f.bz2Made) || f.makeZstd || f.makeChunks;
}

// The description by chunks of a file large enough for one.
void DescribeByChunks(std::optional<ChunkParts>& parts, const Options& o, const SourceFile& file) {
    if (file.size >= kDescribedFrom)
        parts.emplace(o.out + "/" + kObjectsFolder, file.size);
}

// Its files to go in place with the rest; the file knows it.
void Keep(ChunkParts::Made made, SourceFile& file, Staged& staged, uint64_t& written) {
    written += static_cast<uint64_t>(made.entry.indexSize + made.entry.partsSize);
    file.chunks = made.entry;
    staged.push_back(std::move(made.index));
    staged.push_back(std::move(made.parts));
}

// What the reads for the digests made besides, not yet in place.
struct Made {
    Staged files;
    uint64_t bytes = 0;
};

// Every file read once: its digests (the SHA-256 names its objects, signed
// or not), and, for a file that no published .bz2 may stand for, its .bz2
// and zstd object from the same bytes. A file the published list may stand
// for is only digested: republishing an unchanged source writes nothing.
Made Digest(std::vector<SourceFile>& files, const Options& o, const PublishedList& published,
            const StopFlag& stop, Meter& meter) {
    std::vector<SourceFile*> all;
    for (SourceFile& f : files)
        all.push_back(&f);
    if (!o.dryRun)
        platform::ForceFolders(o.out + "/" + kObjectsFolder);
    Made made;
    std::set<std::string> objectsMade;
    std::mutex mutex;
    ForEachLargestFirst(SizesOf(all), o.jobs, stop, [&](size_t i) {
        SourceFile& file = *all[i];
        platform::File in = OpenSource(file);
        std::optional<Bzip2Copy> bz2;
        std::optional<ZstdFrame> zstd;
        std::optional<ChunkParts> parts;
        if (!o.dryRun && !PublishedCopy(file, o, published) && !StagedCopy(file, published, o)) {
            // A staged file goes up under its content's name only: the
            // plain name stays the released file's until the release.
            bz2.emplace(o.stage ? InOut(o, "new.bz2") : Bzip2Target(o, file));
            // Named once its SHA-256 is known.
            zstd.emplace(InOut(o, "new.zst"), static_cast<uint64_t>(in.Size()), "", o.jobs);
            DescribeByChunks(parts, o, file);
        }
        ContentValidator digests = ContentValidator::Taking(true, true);
        EachPiece(in, stop, [&](const char* data, size_t count) {
            digests.Feed(data, count);
            if (bz2) {
                bz2->Add(data, count);
                zstd->Add(data, count);
            }
            if (parts)
                parts->Add(data, count);
        });
        digests.Judge();
        file.digest = digests.Digests().md5;
        file.sha256 = digests.Digests().sha256;
        meter.Read(file.size);
        if (!bz2)
            return;
        uint64_t bz2Bytes = 0, zstdBytes = 0;
        std::unique_ptr<platform::ReplacementFile> bz2File = bz2->Finish(bz2Bytes);
        std::unique_ptr<platform::ReplacementFile> zstdFile = zstd->Finish(zstdBytes);
        const std::string object = InOut(o, ZstdObjectName(file.sha256));
        if (o.stage)
            bz2File->Retarget(o.out + "/" + ObjectPath(file.sha256));
        std::lock_guard lock(mutex);
        file.compressedSize = bz2Bytes;
        file.bz2Made = true;
        made.bytes += bz2Bytes;
        made.files.push_back(std::move(bz2File));
        // Content that OUT holds already is left to it; another path's of
        // the same content just made is the same frame.
        if (platform::FileExists(object))
            return;
        file.zstdSize = zstdBytes;
        file.zstdMade = true;
        if (!objectsMade.insert(file.sha256).second)
            return;
        zstdFile->Retarget(object);
        made.bytes += zstdBytes;
        made.files.push_back(std::move(zstdFile));
        if (parts)
            Keep(parts->Finish(file.sha256), file, made.files, made.bytes);
    });
    return made;
}

// The published .bz2 stands for the file when the list names the same
// digest and the .bz2 there has the size the list names; else one that OUT
// holds under the name of its content (a staged release's), unless the
// reads for the digests made one already.
void Decide(std::vector<SourceFile>& files, const Options& o, const PublishedList& published) {
    for (SourceFile& file : files) {
        const std::optional<uint64_t> copy = PublishedCopy(file, o, published);
        if (copy && published.entries.at(Backslashed(file.path)).md5 == file.digest) {
            file.compressedSize = *copy;
            continue;
        }
        const std::optional<uint64_t> object = file.bz2Made ? std::nullopt : ContentCopy(file, o);
        if (object) {
            file.fromObject = true;
            file.compressedSize = *object;
        } else {
            file.compress = true;
        }
    }
}

// The .bz2 of each file whose content OUT holds it for already, copied to
// the file's plain name, to go in place with the rest.
Staged CopyFromObjects(const std::vector<SourceFile>& files, const Options& o, const StopFlag& stop,
                       Summary& summary, uint64_t& written) {
    Staged copies;
    // A staged release leaves every plain name to the released files.
    if (o.stage)
        return copies;
    for (const SourceFile& f : files) {
        if (!f.fromObject)
            continue;
        ++summary.fromObjects;
        platform::File in =
            platform::File::Open(o.out + "/" + ObjectPath(f.sha256), platform::Access::Read,
                                 platform::Share::Read, platform::Disposition::OpenExisting);
        auto copy = std::make_unique<platform::ReplacementFile>(Bzip2Target(o, f));
        EachPiece(in, stop, [&](const char* data, size_t count) {
            copy->Stream().Write(data, count);
            written += count;
        });
        copy->Seal(/*durable=*/false);
        copies.push_back(std::move(copy));
    }
    return copies;
}

// What a job costs, by the bytes it reads, as measured on a compiled
// program of 9.4 MB: its .bz2 and object 0.5 s; the strong patch from the
// version before 3.8 s, the cheap one 0.3 s (both over base and file).
constexpr uint64_t kCompressCost = 4, kStrongPatchCost = 16, kCheapPatchCost = 1;

// One changed file's .bz2, object and chunks, from one read.
void CompressOne(SourceFile& file, const Options& o, const StopFlag& stop, Meter& meter,
                 uint64_t& written, Staged& staged, std::mutex& mutex) {
    platform::File in = OpenSource(file);
    std::optional<Bzip2Copy> bz2;
    std::optional<ZstdFrame> zstd;
    std::optional<ChunkParts> parts;
    if (file.compress && !file.bz2Made)
        bz2.emplace(o.stage ? o.out + "/" + ObjectPath(file.sha256) : Bzip2Target(o, file));
    if (file.makeZstd)
        zstd.emplace(InOut(o, ZstdObjectName(file.sha256)), static_cast<uint64_t>(in.Size()), "",
                     o.jobs);
    if (file.makeChunks)
        DescribeByChunks(parts, o, file);
    EachPiece(in, stop, [&](const char* data, size_t count) {
        if (bz2)
            bz2->Add(data, count);
        if (zstd)
            zstd->Add(data, count);
        if (parts)
            parts->Add(data, count);
    });
    uint64_t bz2Bytes = 0, zstdBytes = 0;
    std::unique_ptr<platform::ReplacementFile> bz2File, zstdFile;
    if (bz2)
        bz2File = bz2->Finish(bz2Bytes);
    if (zstd)
        zstdFile = zstd->Finish(zstdBytes);
    std::optional<ChunkParts::Made> made;
    if (parts)
        made = parts->Finish(file.sha256);
    meter.Read(file.size);
    std::lock_guard lock(mutex);
    if (bz2) {
        file.compressedSize = bz2Bytes;
        staged.push_back(std::move(bz2File));
    }
    if (zstd) {
        file.zstdSize = zstdBytes;
        staged.push_back(std::move(zstdFile));
    }
    written += bz2Bytes + zstdBytes;
    if (made)
        Keep(std::move(*made), file, staged, written);
}

// The .bz2 of every changed file, and the zstd object of every file OUT
// lacks one for, that the reads for the digests did not make already: each
// file read once more for both, a job of `work`. What they make joins
// `staged`, under `mutex`.
void CompressChanged(std::vector<SourceFile>& files, const Options& o, const StopFlag& stop,
                     Meter& meter, uint64_t& written, Staged& staged, std::mutex& mutex,
                     Work& work) {
    for (SourceFile& f : files)
        if (NeedsAnotherRead(f))
            work.Add(f.size * kCompressCost,
                     [&, job = &f] { CompressOne(*job, o, stop, meter, written, staged, mutex); });
}

// A patch made to a changed file, not yet known to be kept.
struct MadePatch {
    SourceFile* file;
    History::Version base;
    uint64_t bytes = 0;
    std::unique_ptr<platform::ReplacementFile> staging;
};

// Patches from the earlier versions of each changed file, each a job of
// `work`, into `made` under `mutex`: from older versions at the cheap
// level; from the version just before at the cheap one and, unless its
// data is compressed already, at the strong one too, the smaller kept. The
// strong level is not always the smaller: where what changed is runs of new
// bytes between long matches (a game-like archive of random entries), it
// comes out 10 % larger than the cheap one, in 18 times its time.
void PatchJobs(std::vector<SourceFile>& files, const Options& o, const History& history,
               const StopFlag& stop, Meter& meter, std::vector<MadePatch>& made, std::mutex& mutex,
               Work& work) {
    auto add = [&](SourceFile& file, const History::Version& base, int level, uint64_t cost) {
        meter.Grow(file.size, 1);
        work.Add((file.size + base.size) * cost, [&, f = &file, base, level] {
            if (level == kStrongPatchLevel && CompressedAlready(f->source)) {
                meter.Read(f->size);
                return;
            }
            MadePatch patch{f, base, 0, nullptr};
            patch.staging =
                WriteZstd(f->source, InOut(o, PatchName(base.sha256, f->sha256)),
                          history.ContentOf(base.sha256), o.jobs, level, patch.bytes, stop);
            meter.Read(f->size);
            std::lock_guard lock(mutex);
            made.push_back(std::move(patch));
        });
    };
    for (SourceFile& f : files) {
        const std::vector<History::Version> newest = history.Earlier(f.path, f.sha256, 1);
        for (const History::Version& base : f.patchFrom) {
            if (base.sha256 == newest.at(0).sha256)
                add(f, base, kStrongPatchLevel, kStrongPatchCost);
            add(f, base, kCheapPatchLevel, kCheapPatchCost);
        }
    }
}

// Of the patches made, the smaller of two from the same base; then those
// worth a player's while: one more than half the size of the file's .bz2
// is not, nor one from an older version that costs more than the chain
// from there (see WorthAnnouncing). In the list, the newest base first, as
// the history gives them.
Staged KeepPatches(std::vector<SourceFile>& files, const Options& o, const History& history,
                   std::vector<MadePatch> made, Summary& summary, uint64_t& written) {
    std::map<std::pair<SourceFile*, std::string>, MadePatch> smallest;
    for (MadePatch& p : made) {
        auto [it, first] = smallest.try_emplace({p.file, p.base.sha256});
        if (first || p.bytes < it->second.bytes)
            it->second = std::move(p);
    }
    Staged staged;
    for (SourceFile& f : files) {
        const std::vector<History::Version> bases =
            history.Earlier(f.path, f.sha256, o.patchedVersions);
        std::vector<MadePatch*> candidates;
        std::vector<PatchEntry> entries;
        for (const History::Version& base : bases) {
            auto it = smallest.find({&f, base.sha256});
            if (it == smallest.end())
                continue;
            if (it->second.bytes * 2 > f.compressedSize) {
                ++summary.patchesTooLarge;
                continue;
            }
            candidates.push_back(&it->second);
            entries.push_back(
                {f.sha256, base.sha256, base.md5, static_cast<int64_t>(it->second.bytes)});
        }
        const std::vector<bool> worth = WorthAnnouncing(entries, f.links, f.patches);
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (!worth[i]) {
                ++summary.patchesChainCheaper;
                continue;
            }
            ++summary.patches;
            written += candidates[i]->bytes;
            f.patches.push_back(entries[i]);
            staged.push_back(std::move(candidates[i]->staging));
        }
        auto rank = [&](const PatchEntry& p) {
            return std::find_if(
                       bases.begin(), bases.end(),
                       [&](const History::Version& v) { return v.sha256 == p.baseSha256; }) -
                   bases.begin();
        };
        std::stable_sort(
            f.patches.begin(), f.patches.end(),
            [&](const PatchEntry& a, const PatchEntry& b) { return rank(a) < rank(b); });
    }
    return staged;
}

// What OUT holds already of each file's smaller forms, and what is still to
// be made: the zstd object where it is missing; patches from the file's
// earlier versions where the file changed (for an unchanged file, the
// patches already there are announced again).
void PlanSmallerForms(std::vector<SourceFile>& files, const Options& o,
                      const PublishedList& published, const History* history, const StopFlag& stop,
                      std::vector<std::string>& warnings) {
    for (SourceFile& f : files) {
        std::error_code error;
        const uint64_t zstd = fs::file_size(InOut(o, ZstdObjectName(f.sha256)), error);
        if (f.zstdMade) // with its .bz2, in the read for its digests
            ;
        else if (error)
            f.makeZstd = true;
        else
            f.zstdSize = zstd;
        // A description OUT holds whole stands for the file's chunks.
        if (!f.chunks && f.size >= kDescribedFrom) {
            const auto known = published.chunks.find(f.sha256);
            if (known != published.chunks.end() &&
                platform::FileExists(InOut(o, ChunkIndexName(known->second.indexSha256))) &&
                platform::FileExists(InOut(o, ChunkPartsName(known->second.partsSha256))))
                f.chunks = known->second;
            else
                f.makeChunks = true;
        }
        f.patches.clear();
        f.patchFrom.clear();
        f.links.clear();
        if (!history)
            continue;
        // The patches earlier releases made, where OUT still has them.
        for (const auto& [from, to] : history->Steps(f.path, o.patchChain)) {
            const uint64_t patch =
                fs::file_size(InOut(o, PatchName(from.sha256, to.sha256)), error);
            if (!error && to.sha256 != f.sha256)
                f.links.push_back({to.sha256, from.sha256, from.md5, static_cast<int64_t>(patch)});
        }
        const std::vector<History::Version> earlier =
            history->Earlier(f.path, f.sha256, o.patchedVersions);
        for (const History::Version& base : earlier) {
            const uint64_t patch = fs::file_size(InOut(o, PatchName(base.sha256, f.sha256)), error);
            if (!error) {
                f.patches.push_back({f.sha256, base.sha256, base.md5, static_cast<int64_t>(patch)});
                continue;
            }
            if (!f.compress || f.size > kLargestPatchedFile || base.size > kLargestPatchedFile)
                continue;
            if (history->Intact(base, stop))
                f.patchFrom.push_back(base);
            else
                warnings.push_back("history " + o.history + ": the version " + base.sha256 +
                                   " of " + f.path +
                                   " is missing or damaged; no patch starts "
                                   "from it");
        }
    }
}

// Every file under the name of its content as well, objects/<sha256>.bz2:
// another name of its .bz2 where the disk allows it. A URL that never
// changes content is one no cache can serve stale.
void PlaceObjects(const std::vector<SourceFile>& files, const Options& o) {
    platform::ForceFolders(o.out + "/" + kObjectsFolder);
    for (const SourceFile& f : files) {
        const std::string object = o.out + "/" + ObjectPath(f.sha256);
        if (platform::FileExists(object))
            continue;
        if (!platform::LinkOrCopy(o.out + "/" + f.path + ".bz2", object))
            throw std::runtime_error(object + ": could not be written");
    }
}

// The revision to publish; refuses one that players at the published
// revision would never take for new.
int32_t Revision(const Options& o, const PublishedList& published, bool listChanged) {
    if (o.rev) {
        if (published.rev && *o.rev <= *published.rev && !o.force)
            throw Refusal("--rev " + std::to_string(*o.rev) + ": the published revision is " +
                          std::to_string(*published.rev) +
                          "; players there would never check the ordinary files again "
                          "(--force publishes it all the same)");
        return *o.rev;
    }
    if (!published.rev)
        return 1;
    return listChanged ? *published.rev + 1 : *published.rev;
}

void Compare(Summary& summary, const std::vector<SourceFile>& files,
             const PublishedList& published) {
    std::set<std::string> now;
    for (const SourceFile& f : files) {
        const std::string path = Backslashed(f.path);
        now.insert(path);
        if (!published.entries.count(path))
            summary.added.push_back(path);
        else if (f.compress || f.fromObject)
            summary.changed.push_back(path);
        else
            ++summary.kept;
    }
    for (const auto& [path, entry] : published.entries)
        if (!now.count(path))
            summary.removed.push_back(path);
}

// The list's pointer and what it names, then the list kept in the history
// as the base of the next list's patches. The paths the pointer names.
std::set<std::string> PointTo(const Options& o, const std::string& listText, int32_t rev,
                              History* history, const std::string& secretKey,
                              const StopFlag& cancel, Summary& summary, uint64_t& written,
                              const StagedList* staged = nullptr) {
    std::set<std::string> named = WritePointer(o, listText, rev, history, secretKey, cancel,
                                               written, summary.listPatches, staged);
    if (history) {
        try {
            history->RecordList(listText, platform::Sha256Hex(listText.data(), listText.size()));
        } catch (const std::exception& e) {
            summary.warnings.push_back("history " + o.history + ": the list is not kept: " +
                                       e.what() + "; the next list comes whole to players");
        }
    }
    return named;
}

// The prune, once what is published is in place, and the figures.
Summary& Finish(const Options& o, Summary& summary, const std::set<std::string>& pointed,
                const Meter& meter, std::chrono::steady_clock::time_point start) {
    if (o.prune && !o.dryRun) {
        std::erase_if(summary.stale, [&](const std::string& path) { return pointed.count(path); });
        for (const std::string& path : summary.stale)
            platform::DeleteFileIfExists(o.out + "/" + path);
        summary.pruned = true;
    }
    summary.bytesRead = meter.Total();
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

} // namespace

Summary Publish(const Options& o, const std::function<void(const Progress&)>& onProgress,
                const StopFlag& cancel) {
    const auto start = std::chrono::steady_clock::now();
    CheckOptions(o);
    const std::string secretKey = o.signKey.empty() ? "" : LoadSecretKey(o.signKey);
    Scanned scanned = ScanSource(o);
    std::vector<SourceFile>& files = scanned.files;
    std::optional<PublishLock> lock;
    if (!o.dryRun) {
        platform::ForceFolders(o.out);
        lock.emplace(o.out);
    }
    const PublishedList published = ReadPublished(o);
    std::vector<std::string> signing;
    GuardSignature(o, published, secretKey, signing);
    // Only now: a refusal leaves OUT as it was, what a killed run left too.
    if (!o.dryRun)
        SweepOut(o.out);
    if (o.stage && !published.rev)
        throw Refusal("--stage: " + o.out +
                      " holds no release yet; publish the first one without --stage");

    Summary summary;
    summary.publishedRev = published.rev;
    summary.files = files.size();
    summary.leftOut = std::move(scanned.leftOut);
    summary.warnings = std::move(scanned.warnings);
    summary.warnings.insert(summary.warnings.end(), signing.begin(), signing.end());
    uint64_t bytes = 0;
    for (const SourceFile& f : files)
        bytes += f.size;
    Meter meter(onProgress, bytes, files.size());
    Made made = Digest(files, o, published, cancel, meter);
    Decide(files, o, published);
    Compare(summary, files, published);
    std::optional<History> history;
    if (!o.history.empty()) {
        summary.historyStarted = !platform::FileExists(o.history + "/versions");
        history = History::Load(o.history, summary.warnings);
    }
    PlanSmallerForms(files, o, published, history ? &*history : nullptr, cancel, summary.warnings);
    size_t smallerToMake = 0;
    for (const SourceFile& f : files)
        smallerToMake += f.makeZstd + f.makeChunks + f.patchFrom.size();
    size_t toCompress = 0, toReadAgain = 0;
    uint64_t compressBytes = 0;
    for (const SourceFile& f : files) {
        toCompress += f.compress || f.fromObject;
        if (NeedsAnotherRead(f)) {
            ++toReadAgain;
            compressBytes += f.size;
        }
    }

    // Unchanged unless the list itself would read otherwise, sizes of the
    // files to compress aside: those count as changed anyway.
    const bool listChanged = !published.rev || toCompress > 0 || smallerToMake > 0 ||
                             !summary.removed.empty() ||
                             ListText(o, *published.rev, files, secretKey) != published.text;
    if (o.stage && !listChanged && !o.rev)
        throw Refusal("--stage: " + o.source + " is the release published in " + o.out +
                      "; there is nothing to stage");
    summary.rev = Revision(o, published, listChanged);
    summary.staged = o.stage;
    if (published.staged)
        summary.stagedBefore = published.staged->rev;
    summary.stale = StaleFiles(o, files, published);
    // What the new pointer names, which no prune may take.
    std::set<std::string> pointed;
    if (!listChanged && !o.rev) {
        summary.nothingChanged = true;
        // Where an earlier publisher left no pointer, or one to another list;
        // a staged release stays announced.
        if (!o.dryRun) {
            uint64_t written = 0;
            std::optional<StagedList> staged;
            if (published.staged)
                staged = StagedList{published.staged->text, published.staged->rev};
            pointed = PointTo(o, published.text, *published.rev, history ? &*history : nullptr,
                              secretKey, cancel, summary, written, staged ? &*staged : nullptr);
            summary.bytesWritten = written;
        }
    } else if (!o.dryRun) {
        meter.Grow(compressBytes, toReadAgain);
        uint64_t written = made.bytes;
        Staged staged = std::move(made.files);
        std::vector<MadePatch> madePatches;
        std::mutex mutex;
        Work work;
        CompressChanged(files, o, cancel, meter, written, staged, mutex, work);
        if (history)
            PatchJobs(files, o, *history, cancel, meter, madePatches, mutex, work);
        work.Run(o.jobs, cancel);
        Staged patches;
        if (history)
            patches = KeepPatches(files, o, *history, std::move(madePatches), summary, written);
        Staged copies = CopyFromObjects(files, o, cancel, summary, written);
        cancel.ThrowIfStopped();
        // One burst: every new .bz2 in place, the objects beside them,
        // then the list.
        for (Staged* kind : {&staged, &patches, &copies})
            for (auto& file : *kind)
                file->Commit(/*durable=*/false);
        PlaceObjects(files, o);
        const std::string listText = ListText(o, summary.rev, files, secretKey);
        summary.sameAsStaged =
            published.staged &&
            published.staged->sha256 == platform::Sha256Hex(listText.data(), listText.size());
        if (o.stage) {
            // The released list stays; the pointer announces this one beside
            // it. Its versions go into the history when it is released.
            const StagedList next{listText, summary.rev};
            pointed = WritePointer(o, published.text, *published.rev, history ? &*history : nullptr,
                                   secretKey, cancel, written, summary.listPatches, &next);
            summary.bytesWritten = written;
            return Finish(o, summary, pointed, meter, start);
        }
        const std::string packed = BZip2Compressor::Compress(listText);
        platform::ReplacementFile list(ListPath(o));
        list.Stream().Write(packed.data(), packed.size());
        list.Commit(/*durable=*/true);
        written += packed.size();
        pointed = PointTo(o, listText, summary.rev, history ? &*history : nullptr, secretKey,
                          cancel, summary, written);
        summary.bytesWritten = written;
        // The versions just published are the bases of the next publish's
        // patches. Published already: a failure here costs patches only.
        if (history) {
            try {
                history->Record(files, std::max(o.patchedVersions, o.patchChain) + 1,
                                o.patchedVersions + 1, cancel, summary.warnings);
            } catch (const EStopped&) {
                throw;
            } catch (const std::exception& e) {
                summary.warnings.push_back("history " + o.history + ": not recorded: " + e.what() +
                                           "; the next publish makes fewer patches");
            }
        }
    }
    return Finish(o, summary, pointed, meter, start);
}

namespace {
std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file);
    if (!in)
        throw Refusal(file + ": cannot be read");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        line = TrimControl(line);
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}
} // namespace

std::vector<std::string> ReadHostLines(const std::string& file) {
    std::vector<std::string> hosts;
    for (std::string line : Lines(file)) {
        if (line.find('|') == std::string::npos) {
            const size_t blank = line.find_first_of(" \t");
            const size_t host = line.find_first_not_of(" \t", blank);
            if (blank == std::string::npos || host == std::string::npos)
                throw Refusal(file + ": \"" + line + "\" needs an address and a host name");
            line = line.substr(0, blank) + "|" + line.substr(host);
        }
        hosts.push_back(line);
    }
    return hosts;
}

std::vector<std::string> ReadPatterns(const std::string& file) {
    return Lines(file);
}

} // namespace qm::publish
