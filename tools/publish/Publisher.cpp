#include "tools/publish/Publisher.h"
#include "tools/publish/SigningKey.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/BZip2Stream.h"
#include "engine/ListSignature.h"
#include "engine/Md5Digest.h"
#include "engine/Stream.h"
#include "engine/UpdateList.h"
#include "platform/Files.h"
#include "platform/HostNames.h"
#include "platform/Processes.h"

#include <algorithm>
#include <bzlib.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace qm::publish {

namespace fs = std::filesystem;

const char* const kNeverPublished[] = {
    "_settings.ini",     // each player's own settings and revision
    "system/option.ini", // the game options each player sets
    ".quillmark/*",      // the launcher's folder: log, digests, partial downloads
    "files.lst",         // the launcher's working copies of the list
    "files.lst.bz2",
    "files.lst.new",
    "files.lst.new.bz2",
    "Update.bat", // the self-update's scripts and file
    "Update.sh",
    "*.New",
    "backup/*",    // the launcher's backup folder
    "*.qm-??????", // temporary files of the launcher's own
    nullptr,
};

namespace {

const char* const kLockName = ".quillmark-publish.lock";

class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("stopped") {}
};

struct Item {
    std::string path;   // relative, with "/"
    std::string source; // file to publish
    bool critical = false;
    bool self = false;
    uint64_t size = 0;
    std::string digest;
    std::string sha256; // when the list is signed
    uint64_t compressedSize = 0;
    bool compress = false; // changed or new: its .bz2 is made again
};

struct Entry {
    std::string digest;
    std::string size;
};

// The list that is published now, read into memory: nothing of it is ever
// written into the served folder.
struct PublishedList {
    std::string text;
    std::optional<int32_t> rev;
    std::map<std::string, Entry> entries; // by list path
};

std::string Backslashed(const std::string& path) {
    return ReplaceAll(path, "/", "\\");
}

std::string ListPath(const Options& o) {
    return o.out + "/files.lst.bz2";
}

// A pattern and whether it met a file, for the warnings.
struct Pattern {
    std::string option;
    std::string glob;
    bool used = false;
};

std::vector<Pattern> Patterns(const char* option, const std::vector<std::string>& globs) {
    std::vector<Pattern> patterns;
    for (const std::string& g : globs)
        patterns.push_back({option, g, false});
    return patterns;
}

bool AnyMatches(std::vector<Pattern>& patterns, const std::string& path) {
    bool any = false;
    for (Pattern& p : patterns)
        if (GlobMatches(p.glob, path)) {
            p.used = true;
            any = true;
        }
    return any;
}

// Windows reads the names in the player's ANSI code page, and would make
// another name of anything outside printable ASCII.
void CheckPrintable(const std::string& path) {
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            throw Refusal(EscapeControl(path) +
                          ": a name outside printable ASCII would become another name in the "
                          "Windows launcher");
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
    if (o.rev && *o.rev < 0)
        throw Refusal("--rev " + std::to_string(*o.rev) + ": a revision is never negative");
}

// OUT inside SOURCE would be published into itself: refused unless an
// --exclude leaves it out; the relative path to skip, if any.
std::optional<std::string> OutInsideSource(const Options& o) {
    const fs::path source = fs::weakly_canonical(o.source), out = fs::weakly_canonical(o.out);
    if (out == source)
        throw Refusal("OUT " + o.out + " is the source folder " + o.source + " itself");
    const fs::path relative = out.lexically_relative(source);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    const std::string rel = relative.generic_string();
    for (const std::string& p : o.excludes)
        if (GlobMatches(p, rel) || GlobMatches(p, rel + "/x"))
            return rel;
    throw Refusal("OUT " + o.out + " lies inside SOURCE " + o.source +
                  ": it would be published into itself (--exclude '" + rel + "/*' leaves it out)");
}

struct Collected {
    std::vector<Item> items;
    std::vector<std::string> leftOut;
    std::vector<std::string> warnings;
};

Item SelfItem(const Options& o, std::string& selfName) {
    selfName = fs::path(o.self).filename().string();
    if (!IsBareName(selfName))
        throw Refusal(o.self + ": the launcher's name must be a bare file name of letters, "
                               "digits, \".\", \"-\" and \"_\"");
    if (!fs::is_regular_file(o.self))
        throw Refusal(o.self + ": no such file");
    Item self;
    self.path = selfName;
    self.source = o.self;
    self.self = true;
    self.size = fs::file_size(o.self);
    return self;
}

bool NeverPublished(const std::string& path) {
    for (const char* const* p = kNeverPublished; *p; ++p)
        if (GlobMatches(AsciiLower(*p), AsciiLower(path)))
            return true;
    return false;
}

Collected Collect(const Options& o) {
    Collected c;
    std::map<std::string, std::string> byLowerCase;
    std::string selfName;
    if (!o.self.empty())
        c.items.push_back(SelfItem(o, selfName));
    if (!fs::is_directory(o.source))
        throw Refusal(o.source + ": no such folder");
    const std::optional<std::string> skipOut = OutInsideSource(o);
    std::vector<Pattern> critical = Patterns("--critical", o.critical);
    std::vector<Pattern> excludes = Patterns("--exclude", o.excludes);
    std::vector<Pattern> includes = Patterns("--include", o.includes);
    for (auto it = fs::recursive_directory_iterator(o.source);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), o.source).generic_string();
        if (skipOut && (path == *skipOut || path.rfind(*skipOut + "/", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || path == selfName)
            continue;
        if (AnyMatches(excludes, path))
            continue;
        if (NeverPublished(path) && !AnyMatches(includes, path)) {
            c.leftOut.push_back(path);
            continue;
        }
        CheckPrintable(path);
        CheckPath(path);
        auto [clash, fresh] = byLowerCase.emplace(AsciiLower(path), path);
        if (!fresh)
            throw Refusal(path + ": differs from " + clash->second +
                          " only in letter case; the two collide on Windows");
        Item item;
        item.path = path;
        item.source = it->path().string();
        item.size = it->file_size();
        item.critical = AnyMatches(critical, path);
        c.items.push_back(item);
    }
    for (const auto* set : {&critical, &excludes, &includes})
        for (const Pattern& p : *set)
            if (!p.used)
                c.warnings.push_back(p.option + " '" + p.glob + "' matches no file");
    return c;
}

std::string Decompressed(const std::string& file) {
    platform::File in = platform::File::Open(file, platform::Access::Read, platform::Share::Read,
                                             platform::Disposition::OpenExisting);
    TFileStream source(in);
    TBZDecompressionStream stream(source);
    std::string text;
    std::vector<char> buffer(65536);
    while (int32_t got = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size())))
        text.append(buffer.data(), static_cast<size_t>(got));
    return text;
}

PublishedList ReadPublished(const Options& o) {
    PublishedList published;
    if (!platform::FileExists(ListPath(o)))
        return published;
    published.text = Decompressed(ListPath(o));
    TListFile list = TListFile::FromText(published.text);
    int32_t value = 0;
    if (TryStrToInt(list.GetValue("settings", "Rev"), value))
        published.rev = value;
    for (const char* section : {"files_critical", "files_normal", "self"})
        for (const std::string& line : list.GetSection(section)) {
            const StringList fields = SplitFields(line, "|");
            if (fields.Count() >= 3)
                published.entries[fields[2]] = {fields[1], fields[0]};
        }
    return published;
}

// Runs `work` over the items on `jobs` threads, largest first (so that the
// last to finish is a small one); the first failure stops the rest and is
// raised here, as is a cancel.
void ForEachItem(std::vector<Item*> items, unsigned jobs, const std::atomic<bool>& cancel,
                 const std::function<void(Item&)>& work) {
    std::sort(items.begin(), items.end(),
              [](const Item* a, const Item* b) { return a->size > b->size; });
    std::mutex mutex;
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    auto worker = [&] {
        for (size_t k; (k = next++) < items.size();) {
            try {
                if (cancel)
                    throw Cancelled();
                work(*items[k]);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                next = items.size();
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < std::max(1u, jobs); ++j)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Counts what has been read, for the progress line.
class Meter {
public:
    Meter(const std::function<void(const Progress&)>& report, uint64_t bytes, size_t files)
        : report_(report) {
        progress_.bytesTotal = bytes;
        progress_.filesTotal = files;
    }
    void Read(uint64_t bytes, bool fileDone) {
        std::lock_guard lock(mutex_);
        progress_.bytesDone += bytes;
        progress_.filesDone += fileDone ? 1 : 0;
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

void Digest(std::vector<Item>& items, const Options& o, const std::atomic<bool>& cancel,
            Meter& meter) {
    std::vector<Item*> all;
    for (Item& i : items)
        all.push_back(&i);
    const bool withSha256 = !o.signKey.empty();
    ForEachItem(all, o.jobs, cancel, [&](Item& item) {
        std::optional<FileDigests> digests = FileDigestsOf(item.source, true, withSha256, cancel);
        if (!digests)
            throw Cancelled();
        item.digest = digests->md5;
        item.sha256 = digests->sha256;
        meter.Read(item.size, true);
    });
}

// The published .bz2 stands for the file when the list names the same
// digest and the .bz2 there has the size the list names.
void Decide(std::vector<Item>& items, const Options& o, const PublishedList& published) {
    for (Item& item : items) {
        auto known = published.entries.find(Backslashed(item.path));
        const std::string target = o.out + "/" + item.path + ".bz2";
        std::error_code error;
        const uint64_t existing = fs::file_size(target, error);
        if (!error && known != published.entries.end() && known->second.digest == item.digest &&
            known->second.size == std::to_string(existing))
            item.compressedSize = existing;
        else
            item.compress = true;
    }
}

// Each worker keeps its buffers: thousands of small files must not each
// pay for a fresh (and zeroed) pair of them.
struct Buffers {
    static constexpr size_t kSize = 1 << 20;
    std::unique_ptr<char[]> input{new char[kSize]};
    std::unique_ptr<char[]> output{new char[kSize]};
};

// Into a new file beside the target, sealed but not yet in place.
std::unique_ptr<platform::ReplacementFile> Compress(const Item& item, const std::string& target,
                                                    uint64_t& written,
                                                    const std::atomic<bool>& cancel) {
    thread_local Buffers buffers;
    platform::File in =
        platform::File::Open(item.source, platform::Access::Read, platform::Share::Read,
                             platform::Disposition::OpenExisting);
    auto out = std::make_unique<platform::ReplacementFile>(target);
    bz_stream stream{};
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 cannot start for " + item.source);
    struct End {
        bz_stream& s;
        ~End() { BZ2_bzCompressEnd(&s); }
    } end{stream};
    written = 0;
    for (bool finished = false; !finished;) {
        if (cancel)
            throw Cancelled();
        const size_t got = in.Read(buffers.input.get(), Buffers::kSize);
        stream.next_in = buffers.input.get();
        stream.avail_in = static_cast<unsigned>(got);
        const int action = got == 0 ? BZ_FINISH : BZ_RUN;
        do {
            stream.next_out = buffers.output.get();
            stream.avail_out = static_cast<unsigned>(Buffers::kSize);
            const int rc = BZ2_bzCompress(&stream, action);
            if (rc < 0)
                throw std::runtime_error("bzip2 failed on " + item.source);
            const size_t produced = Buffers::kSize - stream.avail_out;
            out->Stream().Write(buffers.output.get(), produced);
            written += produced;
            finished = rc == BZ_STREAM_END;
        } while (stream.avail_in > 0 || (action == BZ_FINISH && !finished));
    }
    out->Seal(/*durable=*/false);
    return out;
}

using Staged = std::vector<std::unique_ptr<platform::ReplacementFile>>;

Staged CompressChanged(std::vector<Item>& items, const Options& o, const std::atomic<bool>& cancel,
                       Meter& meter, uint64_t& written) {
    std::vector<Item*> changed;
    for (Item& i : items)
        if (i.compress)
            changed.push_back(&i);
    Staged staged;
    std::mutex mutex;
    ForEachItem(changed, o.jobs, cancel, [&](Item& item) {
        const std::string target = o.out + "/" + item.path + ".bz2";
        platform::ForceFolders(fs::path(target).parent_path().string());
        uint64_t bytes = 0;
        auto file = Compress(item, target, bytes, cancel);
        item.compressedSize = bytes;
        meter.Read(item.size, true);
        std::lock_guard lock(mutex);
        written += bytes;
        staged.push_back(std::move(file));
    });
    return staged;
}

// The list as players get it: signed, with SHA-256 fields, when there is a
// key (the same text and key always give the same signature).
std::string ListText(const Options& o, int32_t rev, const std::vector<Item>& items,
                     const std::string& secretKey) {
    std::string text = "[settings]\r\nRev|" + std::to_string(rev) + "\r\nModHosts|" +
                       (o.modHosts ? "1" : "0") + "\r\n[/settings]\r\n";
    if (!o.hosts.empty()) {
        text += "[hosts]\r\n";
        for (const std::string& line : o.hosts)
            text += line + "\r\n";
        text += "[/hosts]\r\n";
    }
    auto entry = [](const Item& i) {
        return (i.sha256.empty() ? "" : i.sha256 + "|") + Backslashed(i.path) + "|" + i.digest +
               "|" + std::to_string(i.compressedSize) + "\r\n";
    };
    for (const Item& i : items)
        if (i.self)
            text += "[self]\r\n" + entry(i) + "[/self]\r\n";
    for (bool critical : {true, false}) {
        text += critical ? "[files_critical]\r\n" : "[files_normal]\r\n";
        for (const Item& i : items)
            if (!i.self && i.critical == critical)
                text += entry(i);
        text += critical ? "[/files_critical]\r\n" : "[/files_normal]\r\n";
    }
    if (!secretKey.empty())
        text += SignatureSection(text, secretKey, "\r\n");
    return text;
}

std::string Packed(const std::string& text) {
    std::string packed(text.size() + text.size() / 100 + 1024, '\0');
    unsigned length = static_cast<unsigned>(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &length, const_cast<char*>(text.data()),
                                 static_cast<unsigned>(text.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed on the list");
    packed.resize(length);
    return packed;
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

void Compare(Summary& summary, const std::vector<Item>& items, const PublishedList& published) {
    std::set<std::string> now;
    for (const Item& i : items) {
        const std::string path = Backslashed(i.path);
        now.insert(path);
        if (!published.entries.count(path))
            summary.added.push_back(path);
        else if (i.compress)
            summary.changed.push_back(path);
        else
            ++summary.kept;
    }
    for (const auto& [path, entry] : published.entries)
        if (!now.count(path))
            summary.removed.push_back(path);
}

// "<name>.qm-" and six letters or digits: a temporary file of our making.
bool IsOurTemporary(const std::string& name) {
    const size_t marker = name.rfind(platform::kTemporaryMarker);
    return marker != std::string::npos && name.size() - marker == 10;
}

// The .bz2 files in OUT that neither the new list nor the one it replaces
// names: players working from either still find every file they ask for.
std::vector<std::string> StaleFiles(const Options& o, const std::vector<Item>& items,
                                    const PublishedList& published) {
    std::set<std::string> named;
    for (const Item& i : items)
        named.insert(i.path + ".bz2");
    for (const auto& [path, entry] : published.entries)
        named.insert(ReplaceAll(path, "\\", "/") + ".bz2");
    named.insert("files.lst.bz2");
    std::vector<std::string> stale;
    if (!fs::is_directory(o.out))
        return stale;
    for (auto it = fs::recursive_directory_iterator(o.out);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), o.out).generic_string();
        if (it->is_regular_file() && path.size() > 4 &&
            path.compare(path.size() - 4, 4, ".bz2") == 0 && !named.count(path))
            stale.push_back(path);
    }
    std::sort(stale.begin(), stale.end());
    return stale;
}

// One publisher at a time on a folder: the lock file names the holder, and
// goes with the run.
class PublishLock {
public:
    explicit PublishLock(const Options& o) : path_(o.out + "/" + kLockName) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto lock = platform::ExclusiveLock::TryAcquire(path_);
            if (!lock)
                throw Refusal("another quillmark-publish is publishing into " + o.out + ": " +
                              platform::ExclusiveLock::ReadHolder(path_));
            // Held, but perhaps on a file its last holder was removing: the
            // lock counts only on the file that the name still stands for.
            if (fs::exists(path_)) {
                lock_.emplace(std::move(*lock));
                lock_->WriteHolder("process " + std::to_string(platform::ProcessId()) + " since " +
                                   Now());
                return;
            }
        }
        throw Refusal("the lock file " + path_ + " keeps going away");
    }
    ~PublishLock() {
        if (lock_) {
            platform::DeleteFileIfExists(path_);
            lock_.reset();
        }
    }

private:
    static std::string Now() {
        const std::time_t now = std::time(nullptr);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        return text;
    }
    std::string path_;
    std::optional<platform::ExclusiveLock> lock_;
};

// Temporary files a killed publisher left in OUT.
void SweepOut(const Options& o) {
    for (auto it = fs::recursive_directory_iterator(o.out);
         it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && IsOurTemporary(it->path().filename().string()))
            platform::DeleteFileIfExists(it->path().string());
}

} // namespace

Summary Publish(const Options& o, const std::function<void(const Progress&)>& onProgress,
                const std::atomic<bool>& cancel) {
    const auto start = std::chrono::steady_clock::now();
    CheckOptions(o);
    const std::string secretKey = o.signKey.empty() ? "" : LoadSecretKey(o.signKey);
    Collected collected = Collect(o);
    std::vector<Item>& items = collected.items;
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.path < b.path; });
    std::optional<PublishLock> lock;
    if (!o.dryRun) {
        platform::ForceFolders(o.out);
        lock.emplace(o);
        SweepOut(o);
    }
    const PublishedList published = ReadPublished(o);

    Summary summary;
    summary.publishedRev = published.rev;
    summary.files = items.size();
    summary.leftOut = std::move(collected.leftOut);
    summary.warnings = std::move(collected.warnings);
    uint64_t bytes = 0;
    for (const Item& i : items)
        bytes += i.size;
    Meter meter(onProgress, bytes, items.size());
    Digest(items, o, cancel, meter);
    Decide(items, o, published);
    Compare(summary, items, published);
    size_t toCompress = 0;
    uint64_t compressBytes = 0;
    for (const Item& i : items)
        if (i.compress) {
            ++toCompress;
            compressBytes += i.size;
        }

    // Unchanged unless the list itself would read otherwise, sizes of the
    // files to compress aside: those count as changed anyway.
    const bool listChanged = !published.rev || toCompress > 0 || !summary.removed.empty() ||
                             ListText(o, *published.rev, items, secretKey) != published.text;
    summary.rev = Revision(o, published, listChanged);
    summary.stale = StaleFiles(o, items, published);
    if (!listChanged && !o.rev) {
        summary.nothingChanged = true;
    } else if (!o.dryRun) {
        meter.Grow(compressBytes, toCompress);
        uint64_t written = 0;
        Staged staged = CompressChanged(items, o, cancel, meter, written);
        if (cancel)
            throw Cancelled();
        // One burst: every new .bz2 in place, then the list.
        for (auto& file : staged)
            file->Commit(/*durable=*/false);
        const std::string packed = Packed(ListText(o, summary.rev, items, secretKey));
        platform::ReplacementFile list(ListPath(o));
        list.Stream().Write(packed.data(), packed.size());
        list.Commit(/*durable=*/true);
        summary.bytesWritten = written + packed.size();
    }
    if (o.prune && !o.dryRun) {
        for (const std::string& path : summary.stale)
            platform::DeleteFileIfExists(o.out + "/" + path);
        summary.pruned = true;
    }
    summary.bytesRead = meter.Total();
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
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
