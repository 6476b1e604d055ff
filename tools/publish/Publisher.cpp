#include "tools/publish/Publisher.h"

#include "common/TextRoutines.h"
#include "engine/content/Validator.h"
#include "engine/delivery/ZstdUnpack.h"
#include "engine/list/BZip2Compressor.h"
#include "engine/list/ListEntry.h"
#include "engine/list/ListPointer.h"
#include "engine/list/ListSignature.h"
#include "platform/Files.h"
#include "platform/HostNames.h"
#include "platform/Signatures.h"
#include "tools/publish/ChunkWriter.h"
#include "tools/publish/PatchChoice.h"
#include "tools/publish/PointerWriter.h"
#include "tools/publish/PublishLock.h"
#include "tools/publish/PublishPlan.h"
#include "tools/publish/PublishedList.h"
#include "tools/publish/ReleaseScan.h"
#include "tools/publish/SigningKey.h"
#include "tools/publish/SourceScan.h"
#include "tools/publish/WorkerPool.h"
#include "tools/publish/ZstdWriter.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace qm::publish {

namespace fs = std::filesystem;

namespace {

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
    if (!o.channel.empty() && !IsChannelName(o.channel))
        throw Refusal("--channel: " + ChannelNameRefusal(o.channel));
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

// Counts what has been read, for the progress line: the bytes as they are
// read, so that the largest file shows its way, not only its end.
class Meter {
public:
    Meter(const std::function<void(const Progress&)>& report, uint64_t bytes, size_t files)
        : report_(report) {
        progress_.bytesTotal = bytes;
        progress_.filesTotal = files;
        if (report_)
            report_(progress_); // the start, before the first file is read
    }
    void Advance(uint64_t bytes) {
        std::lock_guard lock(mutex_);
        progress_.bytesDone += bytes;
        if (report_)
            report_(progress_);
    }
    void FileDone() {
        std::lock_guard lock(mutex_);
        ++progress_.filesDone;
        if (report_)
            report_(progress_);
    }
    // A file passed over whole: its bytes count as read.
    void Skip(uint64_t bytes) {
        Advance(bytes);
        FileDone();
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

std::vector<uint64_t> SizesOf(const std::vector<SourceFile>& files) {
    std::vector<uint64_t> sizes;
    for (const SourceFile& f : files)
        sizes.push_back(f.size);
    return sizes;
}

std::optional<uint64_t> SizeIn(const std::string& file) {
    std::error_code error;
    const uint64_t size = fs::file_size(file, error);
    if (error)
        return std::nullopt;
    return size;
}

// The .bz2 the published list names for the file, when OUT holds it at the
// size the list names: what may stand for the file if its digest is the same.
std::optional<uint64_t> PublishedCopy(const SourceFile& file, const Options& o,
                                      const PublishedList& published) {
    auto known = published.entries.find(ListPathOf(file.path));
    if (known == published.entries.end())
        return std::nullopt;
    // A channel's files have no plain names: the live channel's hold them.
    const std::optional<uint64_t> existing =
        SizeIn(o.channel.empty() ? PlainPath(o, file.path)
                                 : o.out + "/" + ObjectPath(known->second.sha256));
    if (!existing || known->second.size != std::to_string(*existing))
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
    auto held = [&](const std::map<std::string, ListEntry>& entries) {
        auto entry = entries.find(ListPathOf(file.path));
        return entry != entries.end() && IsSha256Hex(entry->second.sha256) &&
               platform::FileExists(o.out + "/" + ObjectPath(entry->second.sha256));
    };
    // Another channel's release of the path is most likely this one.
    return (published.staged && held(published.staged->entries)) || held(published.others);
}

// A release that leaves every plain name to the live channel's released
// files: a staged one, or a channel's.
bool ContentNamesOnly(const Options& o) {
    return o.stage || !o.channel.empty();
}

// Where a file's .bz2 is made: its plain name, or for a release that
// leaves the plain names alone, `scratch` under objects/ until its content
// is known.
std::string Bzip2Target(const Options& o, const SourceFile& file, const std::string& scratch) {
    if (ContentNamesOnly(o))
        return scratch.empty() ? o.out + "/" + ObjectPath(file.sha256) : InOut(o, scratch);
    const std::string target = PlainPath(o, file.path);
    platform::ForceFolders(fs::path(target).parent_path().string());
    return target;
}

// The description by chunks of a file large enough for one.
void DescribeByChunks(std::optional<ChunkParts>& parts, const Options& o, const SourceFile& file) {
    if (file.size >= kDescribedFrom)
        parts.emplace(o.out + "/" + kObjectsFolder, file.size);
}

// Its files to go in place with the rest; the entry it gets.
ChunksEntry Keep(ChunkParts::Made made, Staged& staged, uint64_t& written) {
    written += static_cast<uint64_t>(made.entry.indexSize + made.entry.partsSize);
    staged.push_back(std::move(made.index));
    staged.push_back(std::move(made.parts));
    return made.entry;
}

// What the reads for the digests made besides, not yet in place, and what
// each file is known to be.
struct Made {
    Staged files;
    uint64_t bytes = 0;
    std::vector<FileFacts> facts; // by the files' order
};

// Every file read once: its digests (the SHA-256 names its objects, signed
// or not), and, for a file that no published .bz2 may stand for, its .bz2
// and zstd object from the same bytes. A file the published list may stand
// for is only digested: republishing an unchanged source writes nothing.
Made Digest(std::vector<SourceFile>& files, const Options& o, const PublishedList& published,
            const StopFlag& stop, Meter& meter) {
    if (!o.dryRun)
        platform::ForceFolders(o.out + "/" + kObjectsFolder);
    Made made;
    made.facts.resize(files.size());
    std::set<std::string> objectsMade;
    std::mutex mutex;
    ForEachLargestFirst(SizesOf(files), o.jobs, stop, [&](size_t i) {
        SourceFile& file = files[i];
        FileFacts& facts = made.facts[i];
        if (file.known)
            return;
        platform::File in = OpenSource(file);
        std::optional<Bzip2Copy> bz2;
        std::optional<ZstdFrame> zstd;
        std::optional<ChunkParts> parts;
        if (!o.dryRun && !PublishedCopy(file, o, published) && !StagedCopy(file, published, o)) {
            bz2.emplace(Bzip2Target(o, file, "new.bz2"));
            // Named once its SHA-256 is known.
            zstd.emplace(InOut(o, "new.zst"), static_cast<uint64_t>(in.Size()), "", o.jobs);
            DescribeByChunks(parts, o, file);
        }
        ContentValidator digests = ContentValidator::Taking(true, true);
        EachPiece(in, stop, [&](const char* data, size_t count) {
            meter.Advance(count);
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
        meter.FileDone();
        if (!bz2)
            return;
        uint64_t bz2Bytes = 0, zstdBytes = 0;
        std::unique_ptr<platform::ReplacementFile> bz2File = bz2->Finish(bz2Bytes);
        std::unique_ptr<platform::ReplacementFile> zstdFile = zstd->Finish(zstdBytes);
        const std::string object = InOut(o, ZstdObjectName(file.sha256));
        if (ContentNamesOnly(o))
            bz2File->Retarget(o.out + "/" + ObjectPath(file.sha256));
        std::lock_guard lock(mutex);
        facts.madeBz2 = bz2Bytes;
        made.bytes += bz2Bytes;
        made.files.push_back(std::move(bz2File));
        // Content that OUT holds already is left to it; another path's of
        // the same content just made is the same frame.
        if (platform::FileExists(object))
            return;
        facts.madeZstd = zstdBytes;
        if (!objectsMade.insert(file.sha256).second)
            return;
        zstdFile->Retarget(object);
        made.bytes += zstdBytes;
        made.files.push_back(std::move(zstdFile));
        if (parts)
            facts.madeChunks = Keep(parts->Finish(file.sha256), made.files, made.bytes);
    });
    return made;
}

// What OUT and the history hold of each digested file, beside what its
// read made: its published .bz2, the forms under its content's name, its
// description, the patches to it and the links of chains to it.
void Survey(std::vector<SourceFile>& files, std::vector<FileFacts>& facts, const Options& o,
            const PublishedList& published, const History* history) {
    for (size_t i = 0; i < files.size(); ++i) {
        SourceFile& f = files[i];
        FileFacts& known = facts[i];
        known.size = f.size;
        known.restored = f.known;
        const std::optional<uint64_t> copy = PublishedCopy(f, o, published);
        if (copy && published.entries.at(ListPathOf(f.path)).md5 == f.digest)
            known.published = copy;
        if (!f.sha256.empty())
            known.contentBz2 = SizeIn(o.out + "/" + ObjectPath(f.sha256));
        known.zstdObject = SizeIn(InOut(o, ZstdObjectName(f.sha256)));
        // A restored file brings the description its list named.
        const auto chunks = published.chunks.find(f.sha256);
        std::optional<ChunksEntry> described = f.chunks;
        if (!described && chunks != published.chunks.end())
            described = chunks->second;
        if (described && platform::FileExists(InOut(o, ChunkIndexName(described->indexSha256))) &&
            platform::FileExists(InOut(o, ChunkPartsName(described->partsSha256))))
            known.knownChunks = described;
        f.links.clear();
        if (!history)
            continue;
        // The patches earlier releases made, where OUT still has them.
        for (const auto& [from, to] : history->Steps(f.path, o.patchChain)) {
            const std::optional<uint64_t> patch =
                SizeIn(InOut(o, PatchName(from.sha256, to.sha256)));
            if (patch && to.sha256 != f.sha256)
                f.links.push_back({to.sha256, from.sha256, from.md5, static_cast<int64_t>(*patch)});
        }
        for (const History::Version& base : history->Earlier(f.path, f.sha256, o.patchedVersions))
            known.bases.push_back({base, SizeIn(InOut(o, PatchName(base.sha256, f.sha256)))});
    }
}

// The one planning pass: each file's plan, and what the list says of the
// file where the plan knows it already.
std::vector<FilePlan> PlanAll(std::vector<SourceFile>& files, const std::vector<FileFacts>& facts) {
    std::vector<FilePlan> plans;
    for (size_t i = 0; i < files.size(); ++i) {
        plans.push_back(PlanFile(facts[i], files[i].sha256));
        const FilePlan& plan = plans.back();
        files[i].compressedSize = plan.compressedSize;
        files[i].zstdSize = plan.zstdSize;
        files[i].chunks = plan.chunks;
        files[i].patches = plan.patches;
    }
    return plans;
}

// The .bz2 of each file whose content OUT holds it for already, copied to
// the file's plain name, to go in place with the rest.
Staged CopyFromObjects(const std::vector<SourceFile>& files, const std::vector<FilePlan>& plans,
                       const Options& o, const StopFlag& stop, Summary& summary,
                       uint64_t& written) {
    Staged copies;
    // A staged release leaves every plain name to the released files.
    if (o.stage)
        return copies;
    for (size_t i = 0; i < files.size(); ++i) {
        const SourceFile& f = files[i];
        if (plans[i].bz2 != Bz2Way::Copied)
            continue;
        ++summary.fromObjects;
        // A channel's players take it under the name of its content.
        if (!o.channel.empty())
            continue;
        platform::File in =
            platform::File::Open(o.out + "/" + ObjectPath(f.sha256), platform::Access::Read,
                                 platform::Share::Read, platform::Disposition::OpenExisting);
        auto copy = std::make_unique<platform::ReplacementFile>(Bzip2Target(o, f, ""));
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

// What the making pass shares between its jobs.
struct Making {
    Making(const Options& options, const StopFlag& cancel, Meter& progress)
        : o(options), stop(cancel), meter(progress) {}
    const Options& o;
    const StopFlag& stop;
    Meter& meter;
    uint64_t written = 0;
    Staged staged;
    std::mutex mutex;
    Work work;
};

// One file's .bz2, object and chunks that its plan asks for, from one read.
void CompressOne(SourceFile& file, const FilePlan& plan, Making& m) {
    platform::File in = OpenSource(file);
    std::optional<Bzip2Copy> bz2;
    std::optional<ZstdFrame> zstd;
    std::optional<ChunkParts> parts;
    if (plan.bz2 == Bz2Way::Compressed)
        bz2.emplace(Bzip2Target(m.o, file, ""));
    if (plan.makeZstd)
        zstd.emplace(InOut(m.o, ZstdObjectName(file.sha256)), static_cast<uint64_t>(in.Size()), "",
                     m.o.jobs);
    if (plan.makeChunks)
        DescribeByChunks(parts, m.o, file);
    // Content from the history is judged as it is read: forms made of
    // damaged content would be refused by every player.
    std::optional<ContentValidator> judged;
    if (file.known)
        judged.emplace(ExpectedContent{file.digest, file.sha256}, Judging::Every);
    EachPiece(in, m.stop, [&](const char* data, size_t count) {
        m.meter.Advance(count);
        if (judged)
            judged->Feed(data, count);
        if (bz2)
            bz2->Add(data, count);
        if (zstd)
            zstd->Add(data, count);
        if (parts)
            parts->Add(data, count);
    });
    if (judged && judged->Judge())
        throw std::runtime_error(file.source + ": damaged (it is not the version of " + file.path +
                                 " that the list names)");
    uint64_t bz2Bytes = 0, zstdBytes = 0;
    std::unique_ptr<platform::ReplacementFile> bz2File, zstdFile;
    if (bz2)
        bz2File = bz2->Finish(bz2Bytes);
    if (zstd)
        zstdFile = zstd->Finish(zstdBytes);
    std::optional<ChunkParts::Made> made;
    if (parts)
        made = parts->Finish(file.sha256);
    m.meter.FileDone();
    std::lock_guard lock(m.mutex);
    if (bz2) {
        file.compressedSize = bz2Bytes;
        m.staged.push_back(std::move(bz2File));
    }
    if (zstd) {
        file.zstdSize = zstdBytes;
        m.staged.push_back(std::move(zstdFile));
    }
    m.written += bz2Bytes + zstdBytes;
    if (made)
        file.chunks = Keep(std::move(*made), m.staged, m.written);
}

// A patch made to a changed file, not yet known to be kept.
struct MadePatch {
    SourceFile* file;
    History::Version base;
    uint64_t bytes = 0;
    std::unique_ptr<platform::ReplacementFile> staging;
};

// Patches from the earlier versions the plan names, each a job, into
// `made`: from older versions at the cheap level; from the version just
// before at the cheap one and, unless its data is compressed already or
// the publish must be quick (a rollback), at the strong one too, the
// smaller kept. The strong level is not always the smaller: where what
// changed is runs of new bytes between long matches (a game-like archive
// of random entries), it comes out 10 % larger than the cheap one, in 18
// times its time. A base whose content the history no longer vouches for
// makes no patch: players' files would not fit it.
void PatchJobs(std::vector<SourceFile>& files, const std::vector<FilePlan>& plans,
               const History& history, Making& m, std::vector<MadePatch>& made,
               std::vector<std::string>& warnings) {
    auto add = [&](SourceFile& file, const History::Version& base, int level, uint64_t cost) {
        m.meter.Grow(file.size, 1);
        m.work.Add((file.size + base.size) * cost, [&, f = &file, base, level] {
            if (level == kStrongPatchLevel && CompressedAlready(f->source)) {
                m.meter.Skip(f->size);
                return;
            }
            MadePatch patch{f, base, 0, nullptr};
            patch.staging = WriteZstd(f->source, InOut(m.o, PatchName(base.sha256, f->sha256)),
                                      history.ContentOf(base.sha256), m.o.jobs, level, patch.bytes,
                                      m.stop, [&](size_t bytes) { m.meter.Advance(bytes); });
            m.meter.FileDone();
            std::lock_guard lock(m.mutex);
            made.push_back(std::move(patch));
        });
    };
    for (size_t i = 0; i < files.size(); ++i) {
        SourceFile& f = files[i];
        const std::vector<History::Version> newest = history.Earlier(f.path, f.sha256, 1);
        for (const History::Version& base : plans[i].patchFrom) {
            if (!history.Intact(base, m.stop)) {
                warnings.push_back("history " + m.o.history + ": the version " + base.sha256 +
                                   " of " + f.path +
                                   " is missing or damaged; no patch starts "
                                   "from it");
                continue;
            }
            if (base.sha256 == newest.at(0).sha256 && !m.o.quickPatches)
                add(f, base, kStrongPatchLevel, kStrongPatchCost);
            add(f, base, kCheapPatchLevel, kCheapPatchCost);
        }
    }
}

// Of the patches made, the smaller of two from the same base; then those
// worth a player's while: one that saves less than half of the file's .bz2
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
            if (!WorthAPatch(it->second.bytes, f.compressedSize)) {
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

// Every file under the name of its content as well, objects/<sha256>.bz2:
// another name of its .bz2 where the disk allows it. A URL that never
// changes content is one no cache can serve stale.
void PlaceObjects(const std::vector<SourceFile>& files, const Options& o) {
    platform::ForceFolders(o.out + "/" + kObjectsFolder);
    for (const SourceFile& f : files) {
        const std::string object = o.out + "/" + ObjectPath(f.sha256);
        if (platform::FileExists(object))
            continue;
        if (!platform::LinkOrCopy(PlainPath(o, f.path), object))
            throw std::runtime_error(object + ": could not be written");
    }
}

// The making pass: every form the plans ask for, made on every core; then,
// in one burst, every new file in place, the objects beside them. The list
// comes after.
void MakeAll(std::vector<SourceFile>& files, const std::vector<FilePlan>& plans, Made made,
             const History* history, Making& m, Summary& summary) {
    m.written += made.bytes;
    m.staged = std::move(made.files);
    uint64_t compressBytes = 0;
    size_t toReadAgain = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (plans[i].ReadAgain()) {
            ++toReadAgain;
            compressBytes += files[i].size;
            m.work.Add(files[i].size * kCompressCost,
                       [&, i] { CompressOne(files[i], plans[i], m); });
        }
    m.meter.Grow(compressBytes, toReadAgain);
    std::vector<MadePatch> madePatches;
    if (history)
        PatchJobs(files, plans, *history, m, madePatches, summary.warnings);
    m.work.Run(m.o.jobs, m.stop);
    Staged patches;
    if (history)
        patches = KeepPatches(files, m.o, *history, std::move(madePatches), summary, m.written);
    Staged copies = CopyFromObjects(files, plans, m.o, m.stop, summary, m.written);
    m.stop.ThrowIfStopped();
    for (Staged* kind : {&m.staged, &patches, &copies})
        for (auto& file : *kind)
            file->Commit(/*durable=*/false);
    PlaceObjects(files, m.o);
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
             const std::vector<FilePlan>& plans, const PublishedList& published) {
    std::set<std::string> now;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = ListPathOf(files[i].path);
        now.insert(path);
        if (!published.entries.count(path))
            summary.added.push_back(path);
        else if (plans[i].Changed())
            summary.changed.push_back(path);
        else
            ++summary.kept;
    }
    for (const auto& [path, entry] : published.entries)
        if (!now.count(path))
            summary.removed.push_back(path);
}

// Now, as the releases' index writes it.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// What the pointer names once this publish is done: the list players
// update by, and the release announced as staged beside it.
struct Pointed {
    std::string text;
    int32_t rev = 0;
    std::optional<StagedList> staged;
    bool released = false; // the list is this publish's, released
};

Pointed WhatToPoint(const Options& o, const PublishedList& published, bool nothingChanged,
                    std::string listText, int32_t rev) {
    if (nothingChanged) {
        // A staged release stays announced.
        Pointed p{published.text, *published.rev, std::nullopt, false};
        if (published.staged)
            p.staged = StagedList{published.staged->text, published.staged->rev};
        return p;
    }
    if (o.stage) // the released list stays; this one is announced beside it
        return {published.text, *published.rev, StagedList{std::move(listText), rev}, false};
    return {std::move(listText), rev, std::nullopt, true};
}

// The list where it is new, its pointer and what it names, then the list
// and the versions kept in the history as the bases of the next publish's
// patches. Published already by then: a failure of the history costs
// patches only. The paths the pointer names, which no prune may take.
std::set<std::string> Point(const Options& o, const Pointed& p,
                            const std::vector<SourceFile>& files, History* history,
                            const std::string& secretKey, const StopFlag& cancel, Summary& summary,
                            uint64_t& written) {
    if (p.released) {
        platform::ForceFolders(fs::path(ListPath(o)).parent_path().string());
        const std::string packed = BZip2Compressor::Compress(p.text);
        platform::ReplacementFile list(ListPath(o));
        list.Stream().Write(packed.data(), packed.size());
        list.Commit(/*durable=*/true);
        written += packed.size();
    }
    std::set<std::string> named =
        WritePointer(o, p.text, p.rev, history, secretKey, cancel, written, summary.listPatches,
                     p.staged ? &*p.staged : nullptr);
    if (!history || o.stage)
        return named;
    try {
        history->RecordList(p.text, platform::Sha256Hex(p.text.data(), p.text.size()));
    } catch (const std::exception& e) {
        summary.warnings.push_back("history " + o.history + ": the list is not kept: " + e.what() +
                                   "; the next list comes whole to players");
    }
    if (!p.released)
        return named;
    try {
        history->Record(files, std::max(o.patchedVersions, o.patchChain) + 1, o.patchedVersions + 1,
                        o.channel.empty(), cancel, summary.warnings);
        uint64_t bytes = 0;
        for (const SourceFile& f : files)
            bytes += f.size;
        history->RecordRelease({p.rev, o.channel, UtcNow(),
                                platform::Sha256Hex(p.text.data(), p.text.size()), files.size(),
                                bytes},
                               p.text, o.keepReleases);
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        summary.warnings.push_back("history " + o.history + ": not recorded: " + e.what() +
                                   "; the next publish makes fewer patches");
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

// What is published over OUT, once nothing can refuse it any more: the
// lock taken, what a killed run left swept.
struct Ready {
    std::optional<PublishLock> lock;
    PublishedList published;
    std::string secretKey;
    std::vector<std::string> warnings;
};

void Prepare(const Options& o, Ready& r) {
    r.secretKey = o.signKey.empty() ? "" : LoadSecretKey(o.signKey);
    if (!o.dryRun) {
        platform::ForceFolders(o.out);
        r.lock.emplace(o.out);
    }
    r.published = ReadPublished(o);
    GuardSignature(o, r.published, r.secretKey, r.warnings);
    // Only now: a refusal leaves OUT as it was, what a killed run left too.
    if (!o.dryRun)
        SweepOut(o.out);
    if (o.stage && !r.published.rev)
        throw Refusal("--stage: " + o.out +
                      " holds no release yet; publish the first one without --stage");
}

// What the summary knows before a file is read.
Summary Begin(Scanned& scanned, const Ready& ready) {
    Summary summary;
    summary.publishedRev = ready.published.rev;
    summary.files = scanned.files.size();
    summary.leftOut = std::move(scanned.leftOut);
    summary.warnings = std::move(scanned.warnings);
    summary.warnings.insert(summary.warnings.end(), ready.warnings.begin(), ready.warnings.end());
    return summary;
}

// Host lines that no launcher applies are most likely meant to be applied.
void WarnOfUnappliedHosts(const Options& o, Summary& summary) {
    if (!o.hosts.empty() && !o.modHosts)
        summary.warnings.push_back(
            "--hosts without --mod-hosts: the list carries its " + std::to_string(o.hosts.size()) +
            " host lines with ModHosts|0, and launchers leave the hosts file alone; add "
            "--mod-hosts to have them applied");
}

// Unchanged unless the list itself would read otherwise, sizes of the
// files to compress aside: those count as changed anyway.
bool ListChanged(const Options& o, const std::vector<SourceFile>& files,
                 const std::vector<FilePlan>& plans, const Summary& summary,
                 const PublishedList& published, const std::string& secretKey) {
    if (!published.rev || !summary.removed.empty())
        return true;
    for (const FilePlan& plan : plans)
        if (plan.Changed() || plan.ToMake() > 0)
            return true;
    return ListText(o, *published.rev, files, secretKey) != published.text;
}

Summary PublishFiles(const Options& o, Scanned scanned,
                     const std::function<void(const Progress&)>& onProgress,
                     const StopFlag& cancel) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<SourceFile>& files = scanned.files;
    Ready ready;
    Prepare(o, ready);
    const PublishedList& published = ready.published;
    Summary summary = Begin(scanned, ready);
    WarnOfUnappliedHosts(o, summary);
    uint64_t bytes = 0;
    for (const SourceFile& f : files)
        bytes += f.known ? 0 : f.size;
    Meter meter(onProgress, bytes, files.size());
    Made made = Digest(files, o, published, cancel, meter);
    std::optional<History> history;
    if (!o.history.empty()) {
        summary.historyStarted = !platform::FileExists(o.history + "/versions");
        history = History::Load(o.history, summary.warnings);
    }
    Survey(files, made.facts, o, published, history ? &*history : nullptr);
    const std::vector<FilePlan> plans = PlanAll(files, made.facts);
    Compare(summary, files, plans, published);
    const bool listChanged = ListChanged(o, files, plans, summary, published, ready.secretKey);
    if (o.stage && !listChanged && !o.rev)
        throw Refusal("--stage: " + o.source + " is the release published in " + o.out +
                      "; there is nothing to stage");
    summary.rev = Revision(o, published, listChanged);
    summary.nothingChanged = !listChanged && !o.rev;
    summary.staged = o.stage;
    if (published.staged)
        summary.stagedBefore = published.staged->rev;
    summary.stale = StaleFiles(o, files, published);
    std::set<std::string> pointed;
    if (!o.dryRun) {
        Making making(o, cancel, meter);
        if (!summary.nothingChanged)
            MakeAll(files, plans, std::move(made), history ? &*history : nullptr, making, summary);
        const std::string listText = ListText(o, summary.rev, files, ready.secretKey);
        summary.sameAsStaged =
            !summary.nothingChanged && published.staged &&
            published.staged->sha256 == platform::Sha256Hex(listText.data(), listText.size());
        const Pointed p = WhatToPoint(o, published, summary.nothingChanged, listText, summary.rev);
        pointed = Point(o, p, files, history ? &*history : nullptr, ready.secretKey, cancel,
                        summary, making.written);
        summary.bytesWritten = making.written;
    }
    if (history)
        summary.history = history->DiskCost();
    return Finish(o, summary, pointed, meter, start);
}

} // namespace

Summary Publish(const Options& o, const std::function<void(const Progress&)>& onProgress,
                const StopFlag& cancel) {
    CheckOptions(o);
    return PublishFiles(o, ScanSource(o), onProgress, cancel);
}

namespace {

// The release `rev` of channel `from` (the newest where `rev` is none)
// published again on options.channel from the history alone.
Summary Rerelease(const Options& options, std::optional<int32_t> rev, const std::string& from,
                  const std::function<void(const Progress&)>& onProgress, const StopFlag& cancel) {
    Options o = options;
    const std::string asked =
        rev ? "--rollback-to " + std::to_string(*rev) + ": " : "--promote " + from + ": ";
    if (o.history.empty())
        throw Refusal(asked + "needs --history DIR, the history that keeps the releases");
    if (o.stage)
        throw Refusal(asked + "it is released at once; it is never staged");
    if (!from.empty() && !IsChannelName(from))
        throw Refusal(asked + ChannelNameRefusal(from));
    if (!rev && from == o.channel)
        throw Refusal(asked + "the release is on that channel already");
    CheckOptions(o);
    std::vector<std::string> warnings;
    const History history = History::Load(o.history, warnings);
    std::optional<History::Release> release;
    for (const History::Release& r : history.Releases())
        if (r.channel == from && (!rev || r.rev == *rev))
            release = r;
    if (!release) {
        std::string known;
        for (const History::Release& r : history.Releases())
            if (r.channel == from)
                known += (known.empty() ? "" : ", ") + std::to_string(r.rev);
        throw Refusal(asked + "the history " + o.history + " keeps no such release of " +
                      (from.empty() ? "the live channel" : "channel " + from) +
                      (known.empty() ? " (it keeps none)" : " (it keeps " + known + ")"));
    }
    std::string list;
    try {
        list = history.ListOf(*release);
    } catch (const std::exception& e) {
        throw Refusal(asked + e.what());
    }
    o.quickPatches = true;
    Scanned scanned = ScanRelease(list, asked, history, o);
    scanned.warnings.insert(scanned.warnings.end(), warnings.begin(), warnings.end());
    Summary summary = PublishFiles(o, std::move(scanned), onProgress, cancel);
    if (rev)
        summary.restored = rev;
    else
        summary.promoted = release->rev;
    return summary;
}

} // namespace

Summary Rollback(const Options& o, int32_t rev,
                 const std::function<void(const Progress&)>& onProgress, const StopFlag& cancel) {
    return Rerelease(o, rev, o.channel, onProgress, cancel);
}

Summary Promote(const Options& o, const std::string& from,
                const std::function<void(const Progress&)>& onProgress, const StopFlag& cancel) {
    return Rerelease(o, std::nullopt, from, onProgress, cancel);
}

std::vector<History::Release> RestorableReleases(const std::string& folder, History::Cost& cost) {
    std::vector<std::string> warnings;
    const History history = History::Load(folder, warnings);
    cost = history.DiskCost();
    return history.Releases();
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
