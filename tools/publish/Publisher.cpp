#include "tools/publish/Publisher.h"

#include "tools/publish/PathRules.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/BZip2Stream.h"
#include "engine/Md5Digest.h"
#include "engine/UpdateList.h"
#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <bzlib.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace qm::publish {

namespace fs = std::filesystem;

namespace {

struct Item {
    std::string path;   // relative, with "/"
    std::string source; // file to publish
    bool critical = false;
    bool self = false;
    uint64_t size = 0;
    std::string digest;
    uint64_t compressedSize = 0;
};

struct Published {
    std::string digest;
    std::string size;
};

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string Backslashed(const std::string& path) {
    return ReplaceAll(path, "/", "\\");
}

std::string ListPath(const Options& o) {
    return o.out + "/files.lst.bz2";
}

// The list that is published now, if any: its revision and entries.
std::map<std::string, Published> ReadPublished(const Options& o, std::optional<int32_t>& rev) {
    std::map<std::string, Published> entries;
    if (!platform::FileExists(ListPath(o)))
        return entries;
    const std::string plain = o.out + "/.files.lst.previous";
    {
        platform::File in =
            platform::File::Open(ListPath(o), platform::Access::Read, platform::Share::Read,
                                 platform::Disposition::OpenExisting);
        platform::File out =
            platform::File::Open(plain, platform::Access::ReadWrite, platform::Share::None,
                                 platform::Disposition::CreateAlways);
        TFileStream source(in);
        TBZDecompressionStream stream(source);
        std::vector<char> buffer(65536);
        while (int32_t got = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size())))
            out.Write(buffer.data(), static_cast<size_t>(got));
        out.Close();
    }
    {
        TListFile list(plain);
        int32_t value = 0;
        if (TryStrToInt(list.GetValue("settings", "Rev"), value))
            rev = value;
        for (const char* section : {"files_critical", "files_normal"})
            for (const std::string& line : list.GetSection(section)) {
                const StringList fields = SplitFields(line, "|");
                if (fields.Count() >= 3)
                    entries[fields[2]] = {fields[1], fields[0]};
            }
    }
    platform::DeleteFileIfExists(plain);
    return entries;
}

uint64_t CompressFile(const std::string& from, const std::string& to) {
    platform::File in = platform::File::Open(from, platform::Access::Read, platform::Share::Read,
                                             platform::Disposition::OpenExisting);
    platform::ReplacementFile out(to);
    bz_stream stream{};
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 cannot start for " + from);
    std::vector<char> input(1 << 20), output(1 << 20);
    uint64_t written = 0;
    try {
        bool finished = false;
        while (!finished) {
            size_t got = in.Read(input.data(), input.size());
            stream.next_in = input.data();
            stream.avail_in = static_cast<unsigned>(got);
            const int action = got == 0 ? BZ_FINISH : BZ_RUN;
            do {
                stream.next_out = output.data();
                stream.avail_out = static_cast<unsigned>(output.size());
                const int rc = BZ2_bzCompress(&stream, action);
                if (rc < 0)
                    throw std::runtime_error("bzip2 failed on " + from);
                const size_t produced = output.size() - stream.avail_out;
                out.Stream().Write(output.data(), produced);
                written += produced;
                finished = rc == BZ_STREAM_END;
            } while (stream.avail_in > 0 || (action == BZ_FINISH && !finished));
        }
    } catch (...) {
        BZ2_bzCompressEnd(&stream);
        throw;
    }
    BZ2_bzCompressEnd(&stream);
    out.Commit(/*durable=*/false);
    return written;
}

std::vector<Item> Collect(const Options& o) {
    std::vector<Item> items;
    std::map<std::string, std::string> byLowerCase;
    std::string selfName;
    if (!o.self.empty()) {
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
        items.push_back(self);
    }
    if (!fs::is_directory(o.source))
        throw Refusal(o.source + ": no such folder");
    for (auto it = fs::recursive_directory_iterator(o.source);
         it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        const std::string path = fs::relative(it->path(), o.source).generic_string();
        if (path == selfName)
            continue; // published as the launcher itself
        CheckPath(path);
        auto [clash, fresh] = byLowerCase.emplace(Lower(path), path);
        if (!fresh)
            throw Refusal(path + ": differs from " + clash->second +
                          " only in letter case; the two collide on Windows");
        Item item;
        item.path = path;
        item.source = it->path().string();
        item.size = it->file_size();
        item.critical = std::any_of(o.critical.begin(), o.critical.end(),
                                    [&](const std::string& p) { return GlobMatches(p, path); });
        items.push_back(item);
    }
    return items;
}

std::string ListText(const Options& o, int32_t rev, const std::vector<Item>& items) {
    std::string text = "[settings]\r\nRev|" + std::to_string(rev) + "\r\nModHosts|" +
                       (o.modHosts ? "1" : "0") + "\r\n[/settings]\r\n";
    if (!o.hosts.empty()) {
        text += "[hosts]\r\n";
        for (const std::string& line : o.hosts)
            text += line + "\r\n";
        text += "[/hosts]\r\n";
    }
    auto entry = [](const Item& i) {
        return Backslashed(i.path) + "|" + i.digest + "|" + std::to_string(i.compressedSize) +
               "\r\n";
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
    return text;
}

} // namespace

namespace {

void CheckHostLines(const Options& o) {
    for (const std::string& line : o.hosts)
        if (SplitFields(line, "|").Count() < 2)
            throw Refusal("host line \"" + line + "\": needs an address and a host name");
}

// Largest first, so that the last file to finish is a small one.
std::vector<Item*> LargestFirst(std::vector<Item>& items) {
    std::vector<Item*> order;
    for (Item& i : items)
        order.push_back(&i);
    std::sort(order.begin(), order.end(),
              [](const Item* a, const Item* b) { return a->size > b->size; });
    return order;
}

// One file: its digest, and its .bz2 compressed again unless the published
// one still stands for it. True when it was compressed.
bool PublishFile(const Options& o, const std::map<std::string, Published>& published, Item& item) {
    item.digest = FileDigestHex(item.source);
    const std::string target = o.out + "/" + item.path + ".bz2";
    auto known = published.find(Backslashed(item.path));
    uint64_t existing = 0;
    const bool present = fs::is_regular_file(target) && (existing = fs::file_size(target), true);
    if (known != published.end() && present && known->second.digest == item.digest &&
        known->second.size == std::to_string(existing)) {
        item.compressedSize = existing; // unchanged: kept as it is
        return false;
    }
    platform::ForceFolders(fs::path(target).parent_path().string());
    item.compressedSize = CompressFile(item.source, target);
    return true;
}

// Every file on `jobs` threads; the first failure stops the others and is
// raised here.
size_t PublishFiles(const Options& o, const std::map<std::string, Published>& published,
                    std::vector<Item>& items,
                    const std::function<void(const Progress&)>& onProgress) {
    Progress progress;
    progress.filesTotal = items.size();
    for (const Item& i : items)
        progress.bytesTotal += i.size;
    const std::vector<Item*> order = LargestFirst(items);
    std::mutex mutex;
    std::atomic<size_t> next{0};
    std::atomic<size_t> compressed{0};
    std::exception_ptr failure;
    auto work = [&] {
        for (size_t k; (k = next++) < order.size();) {
            Item& item = *order[k];
            try {
                if (PublishFile(o, published, item))
                    ++compressed;
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                next = order.size();
            }
            std::lock_guard lock(mutex);
            ++progress.filesDone;
            progress.bytesDone += item.size;
            if (onProgress)
                onProgress(progress);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::max(1u, o.jobs); ++j)
        workers.emplace_back(work);
    for (std::thread& t : workers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return compressed;
}

// Compressed in memory, written through a temporary name, on disk before
// the publish counts as done.
void WriteList(const Options& o, const std::string& text) {
    std::string packed(text.size() + text.size() / 100 + 1024, '\0');
    unsigned length = static_cast<unsigned>(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &length, const_cast<char*>(text.data()),
                                 static_cast<unsigned>(text.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed on the list");
    platform::ReplacementFile list(ListPath(o));
    list.Stream().Write(packed.data(), length);
    list.Commit(/*durable=*/true);
}

} // namespace

Summary Publish(const Options& o, const std::function<void(const Progress&)>& onProgress) {
    const auto start = std::chrono::steady_clock::now();
    CheckHostLines(o);
    std::vector<Item> items = Collect(o);
    platform::ForceFolders(o.out);
    std::optional<int32_t> publishedRev;
    const std::map<std::string, Published> published = ReadPublished(o, publishedRev);

    Summary summary;
    summary.compressed = PublishFiles(o, published, items, onProgress);
    // The list goes last: a server never serves a list that names a file
    // not yet in place.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.path < b.path; });
    summary.rev = o.rev.value_or(publishedRev ? *publishedRev + 1 : 1);
    WriteList(o, ListText(o, summary.rev, items));

    summary.files = items.size();
    for (const Item& i : items)
        summary.bytes += i.size;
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
