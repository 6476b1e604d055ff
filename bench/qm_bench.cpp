// Runs one engine operation on real files and prints its wall time and the
// process's peak resident set, for scripts/bench to compare with the
// reference tools.
//   qm_bench digest FILE
//   qm_bench unpack FILE.bz2 TARGET
//   qm_bench download URL FILE
//   qm_bench generate SIZE FILE      (mixed text-like and binary-like bytes)
//   qm_bench peak COMMAND [ARGS...]  (runs it; prints its peak resident set, CPU
//                                     and wall time)
//   qm_bench apply PATCH BASE TARGET (a zstd patch applied as the launcher does;
//                                     prints the peak anonymous memory)
//   qm_bench generate-small COUNT FOLDER (COUNT files of 1 to 8 KiB)
//   qm_bench generate-client COUNT TOTAL FOLDER
//                                    (COUNT files of 4 KiB to 4 MiB in subfolders,
//                                     about TOTAL bytes in all)
//   qm_bench generate-archive SIZE FILE [SEED]
//                                    (a packed archive of SIZE bytes: named entries of
//                                     4 KiB to 1 MiB, media, tables, scripts, records
//                                     and meshes)
//   qm_bench mutate scattered|insert|rewrite10 IN OUT [SEED]
//                                    (the next version of such an archive: 1 % of the
//                                     bytes rewritten in small runs, 5 MiB of entries
//                                     added mid-file, or 10 % of the entries replaced)
#include "RunOperations.h"
#include "engine/content/Md5.h"
#include "engine/content/Validator.h"
#include "engine/delivery/ZstdUnpack.h"
#include "engine/worker/UpdateThread.h"
#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Counts what a window would be told, and nothing more.
class CountingView : public qm::UpdateView {
public:
    void ShowStatus(const std::string&) override { ++count; }
    void SetGaugeMax(qm::Gauge, int64_t) override { ++count; }
    void SetGaugePosition(qm::Gauge, int64_t) override { ++count; }
    void UpdateRevision(const std::string&) override { ++count; }
    void LockButtons() override { ++count; }
    void UnlockButtons() override { ++count; }
    long count = 0;
};

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Generate(long long size, const char* path, uint64_t seed = 42) {
    FILE* out = std::fopen(path, "wb");
    if (!out)
        return 1;
    std::mt19937_64 rng(seed);
    static const char* words[] = {"sword ", "shield ", "castle ", "dragon ", "quest ",
                                  "\r\n",   "mana ",   "potion ", "guild ",  "raid "};
    std::string block;
    for (long long written = 0; written < size;) {
        block.clear();
        if (rng() % 3 == 0) { // binary-like: random bytes
            block.resize(64 * 1024);
            for (size_t i = 0; i < block.size(); i += 8) {
                uint64_t r = rng();
                std::memcpy(&block[i], &r, 8);
            }
        } else { // text-like
            while (block.size() < 64 * 1024)
                block += words[rng() % 10];
        }
        size_t n = static_cast<size_t>(
            std::min<long long>(static_cast<long long>(block.size()), size - written));
        std::fwrite(block.data(), 1, n, out);
        written += static_cast<long long>(n);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

// Sizes spread log-uniformly between 4 KiB and 4 MiB, scaled to the total.
int GenerateClient(int count, long long total, const std::string& folder) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> exponent(12.0, 22.0); // 2^12 .. 2^22
    std::vector<double> sizes(static_cast<size_t>(count));
    double sum = 0;
    for (double& size : sizes)
        sum += size = std::pow(2.0, exponent(rng));
    const double scale = static_cast<double>(total) / sum;
    for (int i = 0; i < count; ++i) {
        const std::string dir = folder + "/data" + std::to_string(i % 40);
        std::filesystem::create_directories(dir);
        long long size = std::clamp(static_cast<long long>(sizes[static_cast<size_t>(i)] * scale),
                                    4096LL, 4LL * 1024 * 1024);
        if (Generate(size, (dir + "/file" + std::to_string(i) + ".dat").c_str(),
                     static_cast<uint64_t>(i)) != 0)
            return 1;
    }
    return 0;
}

// A packed archive is "QMPAK1" and two zero bytes, then entries: a 2-byte name length, the name,
// a 4-byte data length (both little-endian), then the data. Updates of real archives are
// dominated by how much of each kind of content changes, so the mix below is chosen to compress
// as game data does: most bytes are already-compressed media, the rest text and tables that
// bzip2 squeezes to a quarter or less, with meshes in between; bzip2 -9 leaves about 70 %.
const char kArchiveMagic[8] = {'Q', 'M', 'P', 'A', 'K', '1', 0, 0};

enum class Kind { Media, Mesh, Table, Script, Records };

struct KindInfo {
    Kind kind;
    const char* folder;
    const char* ext;
    int weight; // out of 100, by bytes, since sizes do not depend on the kind
};

const KindInfo kKinds[] = {
    {Kind::Media, "textures/t", ".dds", 36}, {Kind::Media, "sounds/s", ".ogg", 19},
    {Kind::Mesh, "models/m", ".msh", 10},    {Kind::Table, "tables/d", ".tbl", 13},
    {Kind::Script, "scripts/c", ".lua", 13}, {Kind::Records, "maps/r", ".bin", 9},
};

Kind KindOfName(const std::string& name) {
    for (const KindInfo& info : kKinds) {
        const size_t len = std::strlen(info.ext);
        if (name.size() >= len && name.compare(name.size() - len, len, info.ext) == 0)
            return info.kind;
    }
    return Kind::Media;
}

const KindInfo& PickKind(std::mt19937_64& rng) {
    int pick = static_cast<int>(rng() % 100);
    for (const KindInfo& info : kKinds) {
        if (pick < info.weight)
            return info;
        pick -= info.weight;
    }
    return kKinds[0];
}

// One shared vocabulary, as a game's item and place names recur in every table and script.
const std::vector<std::string>& Vocabulary() {
    static const std::vector<std::string> words = [] {
        static const char* syllables[] = {"ka",  "ri",  "mor", "an", "dul",  "vel", "gar", "is",
                                          "tho", "ne",  "sha", "lu", "bren", "od",  "zar", "em",
                                          "fi",  "gol", "wyn", "ta", "rok",  "ul",  "sel", "dra"};
        std::mt19937_64 rng(1234);
        std::vector<std::string> list(4096);
        for (std::string& word : list) {
            const int count = 2 + static_cast<int>(rng() % 3);
            for (int i = 0; i < count; ++i)
                word += syllables[rng() % 24];
        }
        return list;
    }();
    return words;
}

// Produces an endless stream of one kind of content; entries and rewritten runs draw on it in
// pieces of any size, so nothing bigger than a chunk is ever held.
class Content {
public:
    Content(Kind kind, uint64_t seed) : kind_(kind), rng_(seed) {
        columns_ = 3 + static_cast<int>(rng_() % 6);
        row_ = static_cast<long>(rng_() % 100000);
        for (int i = 0; i < 8; ++i)
            ranges_[i] = 10 + static_cast<int>(rng_() % 5000);
    }

    void Fill(char* out, size_t n) {
        if (kind_ == Kind::Media) {
            for (size_t i = 0; i < n; i += 8) {
                const uint64_t r = rng_();
                std::memcpy(out + i, &r, std::min<size_t>(8, n - i));
            }
            return;
        }
        while (n > 0) {
            if (taken_ == pending_.size()) {
                pending_.clear();
                taken_ = 0;
                while (pending_.size() < 4096)
                    Produce();
            }
            const size_t take = std::min(n, pending_.size() - taken_);
            std::memcpy(out, pending_.data() + taken_, take);
            taken_ += take;
            out += take;
            n -= take;
        }
    }

private:
    // Frequent words far more often than rare ones, roughly as in real text.
    const std::string& Word() {
        const auto& words = Vocabulary();
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
        return words[static_cast<size_t>(std::pow(static_cast<double>(words.size()), u)) - 1];
    }

    void Put(const void* data, size_t n) { pending_.append(static_cast<const char*>(data), n); }

    void Produce() {
        char buf[64];
        switch (kind_) {
        case Kind::Table: {
            pending_ += std::to_string(row_++);
            for (int c = 0; c < columns_; ++c) {
                pending_ += '\t';
                if (c % 3 == 0) {
                    pending_ += Word();
                } else if (c % 3 == 1) {
                    pending_ += std::to_string(rng_() % static_cast<uint64_t>(ranges_[c]));
                } else {
                    std::snprintf(buf, sizeof buf, "%.2f",
                                  static_cast<double>(rng_() % 1000) / 100.0);
                    pending_ += buf;
                }
            }
            pending_ += "\r\n";
            break;
        }
        case Kind::Script: {
            static const char* openers[] = {"local ", "if ",       "return ", "    ",
                                            "end\n",  "function ", "-- ",     "    self."};
            pending_ += openers[rng_() % 8];
            const int words = 2 + static_cast<int>(rng_() % 9);
            for (int i = 0; i < words; ++i) {
                pending_ += Word();
                pending_ += (rng_() % 5 == 0) ? "_" : " ";
            }
            if (rng_() % 3 == 0) {
                pending_ += "= ";
                pending_ += std::to_string(rng_() % 256);
            }
            pending_ += "\n";
            break;
        }
        case Kind::Records: {
            // Spawn points and the like: ids in order, small coordinates, mostly zero flags.
            const uint32_t id = static_cast<uint32_t>(row_++);
            const uint16_t type = static_cast<uint16_t>(rng_() % 40);
            const int32_t xyz[3] = {static_cast<int32_t>(rng_() % 4096),
                                    static_cast<int32_t>(rng_() % 4096),
                                    static_cast<int32_t>(rng_() % 256)};
            const uint16_t flags = static_cast<uint16_t>(rng_() % 16 == 0 ? rng_() % 65536 : 0);
            const uint32_t zero[2] = {0, 0};
            Put(&id, 4);
            Put(&type, 2);
            Put(&flags, 2);
            Put(xyz, 12);
            Put(zero, 8);
            break;
        }
        case Kind::Mesh: {
            // Positions along a smooth surface and flat normals pack well; texture coordinates
            // do not, which keeps meshes halfway between text and media.
            walk_ += static_cast<float>(rng_() % 1000) / 50000.0f;
            const float v[8] = {std::cos(walk_) * 10.0f,
                                std::sin(walk_) * 10.0f,
                                walk_,
                                0.0f,
                                0.0f,
                                1.0f,
                                static_cast<float>(rng_() % 65536) / 65536.0f,
                                static_cast<float>(rng_() % 65536) / 65536.0f};
            Put(v, sizeof v);
            break;
        }
        case Kind::Media:
            break;
        }
    }

    Kind kind_;
    std::mt19937_64 rng_;
    int columns_;
    int ranges_[8];
    long row_;
    float walk_ = 0.0f;
    std::string pending_;
    size_t taken_ = 0;
};

constexpr size_t kChunk = 1 << 20;

// Log-uniform between 4 KiB and 1 MiB: many small entries, most bytes in the large ones.
uint32_t EntrySize(std::mt19937_64& rng) {
    return static_cast<uint32_t>(std::pow(2.0, std::uniform_real_distribution<>(12.0, 20.0)(rng)));
}

std::string EntryHeader(const std::string& name, uint32_t length) {
    std::string header;
    header += static_cast<char>(name.size() & 0xff);
    header += static_cast<char>(name.size() >> 8);
    header += name;
    for (int i = 0; i < 4; ++i)
        header += static_cast<char>((length >> (8 * i)) & 0xff);
    return header;
}

std::string EntryName(const KindInfo& info, const char* tag, long index) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%06ld", tag, index);
    return std::string(info.folder) + number + info.ext;
}

// Writes LENGTH bytes of one kind of content in chunks.
bool WriteContent(FILE* out, Content& content, uint64_t length, std::vector<char>& buf) {
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
        content.Fill(buf.data(), n);
        if (std::fwrite(buf.data(), 1, n, out) != n)
            return false;
        length -= n;
    }
    return true;
}

int GenerateArchive(long long size, const char* path, uint64_t seed) {
    if (size < 256) {
        std::fprintf(stderr, "archive size must be at least 256 bytes\n");
        return 2;
    }
    FILE* out = std::fopen(path, "wb");
    if (!out)
        return 1;
    std::mt19937_64 rng(seed);
    std::vector<char> buf(kChunk);
    bool ok = std::fwrite(kArchiveMagic, 1, 8, out) == 8;
    long long left = size - 8;
    for (long index = 0; ok && left > 0; ++index) {
        const KindInfo& info = PickKind(rng);
        const std::string name = EntryName(info, "", index);
        const long long header = static_cast<long long>(name.size()) + 6;
        long long length = std::min<long long>(EntrySize(rng), left - header);
        if (left - header - length < 8192) // the last entry takes up the rest exactly
            length = left - header;
        Content content(info.kind, rng());
        const std::string head = EntryHeader(name, static_cast<uint32_t>(length));
        ok = std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
             WriteContent(out, content, static_cast<uint64_t>(length), buf);
        left -= header + length;
    }
    return std::fclose(out) == 0 && ok ? 0 : 1;
}

// Reads entries from an archive one at a time; the data is left for the caller to stream.
class ArchiveReader {
public:
    explicit ArchiveReader(FILE* in) : in_(in) {}

    bool Start() {
        char magic[8];
        return std::fread(magic, 1, 8, in_) == 8 && std::memcmp(magic, kArchiveMagic, 8) == 0;
    }

    // False at the end, or on a truncated header (then Broken() says so).
    bool Next(std::string& name, uint32_t& length) {
        unsigned char two[2];
        const size_t got = std::fread(two, 1, 2, in_);
        if (got == 0)
            return false;
        const size_t name_len = two[0] | (two[1] << 8);
        name.resize(name_len);
        unsigned char four[4];
        if (got != 2 || std::fread(name.data(), 1, name_len, in_) != name_len ||
            std::fread(four, 1, 4, in_) != 4) {
            broken_ = true;
            return false;
        }
        length =
            four[0] | (four[1] << 8) | (four[2] << 16) | (static_cast<uint32_t>(four[3]) << 24);
        return true;
    }

    bool Broken() const { return broken_; }

private:
    FILE* in_;
    bool broken_ = false;
};

// The next version of an archive. "scattered" is a patch day: small runs rewritten all over,
// about 1 % of the data bytes, each in the style of its entry; "insert" adds 5 MiB of new
// assets at the first entry boundary past the middle; "rewrite10" replaces whole entries, a
// tenth of the bytes, with new content of about the same size.
int Mutate(const std::string& mode, const char* in_path, const char* out_path, uint64_t seed) {
    if (mode != "scattered" && mode != "insert" && mode != "rewrite10") {
        std::fprintf(stderr, "mutate: unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::error_code ec;
    const uintmax_t in_size = std::filesystem::file_size(in_path, ec);
    FILE* in = std::fopen(in_path, "rb");
    if (ec || !in)
        return 1;
    ArchiveReader reader(in);
    if (!reader.Start()) {
        std::fprintf(stderr, "mutate: %s is not an archive\n", in_path);
        std::fclose(in);
        return 1;
    }
    FILE* out = std::fopen(out_path, "wb");
    if (!out) {
        std::fclose(in);
        return 1;
    }
    std::mt19937_64 rng(seed);
    std::vector<char> buf(kChunk);
    bool ok = std::fwrite(kArchiveMagic, 1, 8, out) == 8;

    // Runs of 256 B to 4 KiB, log-uniform, with gaps 99 times the mean run, so 1 % changes.
    std::uniform_real_distribution<> run_exponent(8.0, 12.0);
    const double mean_run = (4096.0 - 256.0) / (4.0 * std::log(2.0));
    std::exponential_distribution<> gap(1.0 / (99.0 * mean_run));
    uint64_t until_run = static_cast<uint64_t>(gap(rng));
    uint64_t changed = 0, data_bytes = 0;
    long entries = 0, touched = 0;
    double budget = 0;
    bool inserted = mode != "insert";
    const bool scattered = mode == "scattered";

    // 5 MiB of new assets: mostly textures and sounds, with the odd table for them.
    auto insert_new = [&] {
        long long left = 5LL * 1024 * 1024;
        for (long index = 0; left > 0; ++index) {
            const KindInfo& info = kKinds[index % 8 == 7 ? 3 : index % 2];
            const long long len = std::min<long long>(EntrySize(rng), left);
            Content content(info.kind, rng());
            const std::string head =
                EntryHeader(EntryName(info, "new", index), static_cast<uint32_t>(len));
            if (std::fwrite(head.data(), 1, head.size(), out) != head.size() ||
                !WriteContent(out, content, static_cast<uint64_t>(len), buf))
                return false;
            left -= len;
            changed += static_cast<uint64_t>(len);
        }
        return true;
    };

    std::string name;
    uint32_t length = 0;
    while (ok && reader.Next(name, length)) {
        ++entries;
        if (!inserted && static_cast<uintmax_t>(ftello(in)) >= in_size / 2) {
            // ftello is past this entry's header; the new entries go before it.
            inserted = true;
            ok = insert_new();
        }
        const Kind kind = KindOfName(name);
        // One entry in ten on average, but the odds lean on how far the bytes replaced so far
        // are from a tenth of those read: a plain one-in-ten draw lands anywhere from 7 to 14 %
        // of the bytes on archives of a few hundred entries, where big entries cluster.
        budget += length / 10.0;
        const double odds = std::clamp(0.1 * (1.0 + budget / (4 << 20)), 0.0, 1.0);
        if (mode == "rewrite10" && std::uniform_real_distribution<>(0.0, 1.0)(rng) < odds) {
            budget -= length;
            const double scale = std::uniform_real_distribution<>(0.9, 1.1)(rng);
            const uint32_t new_length =
                static_cast<uint32_t>(std::clamp(length * scale, 1.0, 4294967295.0));
            Content content(kind, rng());
            const std::string head = EntryHeader(name, new_length);
            ok = fseeko(in, static_cast<off_t>(length), SEEK_CUR) == 0 &&
                 std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
                 WriteContent(out, content, new_length, buf);
            changed += new_length;
            data_bytes += length;
            ++touched;
            continue;
        }
        const std::string head = EntryHeader(name, length);
        ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
        // A run stops at the end of its entry, so headers stay intact.
        std::unique_ptr<Content> run;
        uint64_t run_left = 0;
        bool entry_touched = false;
        for (uint64_t left = length; ok && left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
            if (std::fread(buf.data(), 1, n, in) != n) {
                std::fprintf(stderr, "mutate: %s is truncated\n", in_path);
                ok = false;
                break;
            }
            for (size_t i = 0; scattered && i < n;) {
                if (run_left > 0) {
                    const size_t take = static_cast<size_t>(std::min<uint64_t>(run_left, n - i));
                    run->Fill(buf.data() + i, take);
                    i += take;
                    run_left -= take;
                    changed += take;
                } else if (until_run >= n - i) {
                    until_run -= n - i;
                    i = n;
                } else {
                    i += static_cast<size_t>(until_run);
                    run_left = static_cast<uint64_t>(std::pow(2.0, run_exponent(rng)));
                    run = std::make_unique<Content>(kind, rng());
                    until_run = static_cast<uint64_t>(gap(rng));
                    entry_touched = true;
                }
            }
            ok = std::fwrite(buf.data(), 1, n, out) == n;
            left -= n;
        }
        data_bytes += length;
        touched += entry_touched ? 1 : 0;
    }
    if (ok && !inserted) // an archive of one entry has nothing past its middle
        ok = insert_new();
    ok = ok && !reader.Broken() && !std::ferror(in);
    std::fclose(in);
    if (std::fclose(out) != 0 || !ok)
        return 1;
    std::printf("mutate %s entries=%ld touched=%ld changed_bytes=%llu of %llu (%.2f %%)\n",
                mode.c_str(), entries, touched, static_cast<unsigned long long>(changed),
                static_cast<unsigned long long>(data_bytes),
                data_bytes ? 100.0 * static_cast<double>(changed) / static_cast<double>(data_bytes)
                           : 0.0);
    return 0;
}

// Runs a command and reports the peak resident set of it alone.
// The anonymous memory of process `pid` now, in KiB; -1 once it is gone.
long AnonymousKiBOf(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "RssAnon: %ld", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

// Runs a command; its peak resident set, CPU and wall time, and the peak of
// its anonymous memory as sampled every few milliseconds (the file pages
// that mappings bring in are not counted: the system can drop them).
int Peak(char** argv) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], argv);
        std::_Exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    long anonymous = 0;
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        anonymous = std::max(anonymous, AnonymousKiBOf(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto wall = std::chrono::steady_clock::now() - start;
    auto ms = [](const timeval& t) { return t.tv_sec * 1000L + t.tv_usec / 1000L; };
    std::printf(
        "peak_rss_kib=%ld peak_anonymous_kib=%ld cpu_ms=%ld wall_ms=%ld exit=%d\n", usage.ru_maxrss,
        anonymous, ms(usage.ru_utime) + ms(usage.ru_stime),
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count()),
        WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}

// This process's anonymous memory now, in KiB.
long AnonymousKiB() {
    return AnonymousKiBOf(::getpid());
}

// Applies a patch as the launcher does (into a new file beside TARGET, the
// base mapped), sampling the anonymous memory meanwhile.
int Apply(const char* patch, const char* base, const char* target) {
    std::atomic<bool> done{false};
    std::atomic<long> peak{AnonymousKiB()};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), AnonymousKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int result = 0;
    try {
        qm::ContentValidator validator = qm::ContentValidator::Taking(true, false);
        qm::UnpackZstdIntoReplacement({patch, base, target, qm::kLargestPatchedFile}, validator,
                                      [](int64_t) {})
            ->Commit(false);
        validator.Judge();
        std::printf("applied md5=%s ", validator.Digests().md5.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "apply: %s\n", e.what());
        result = 1;
    }
    done = true;
    sampler.join();
    std::printf("peak_anonymous_kib=%ld\n", peak.load());
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qm_bench digest|unpack|download|generate|mutate ...\n");
        return 2;
    }
    const std::string op = argv[1];
    if (op == "peak")
        return Peak(argv + 2);
    if (op == "generate" && argc == 4)
        return Generate(std::stoll(argv[2]), argv[3]);
    if (op == "generate-small" && argc == 4) {
        for (int i = 0; i < std::stoi(argv[2]); ++i) {
            const std::string dir = std::string(argv[3]) + "/small" + std::to_string(i % 20);
            std::filesystem::create_directories(dir);
            if (Generate(1024 + (i * 2654435761u) % (7 * 1024),
                         (dir + "/f" + std::to_string(i) + ".txt").c_str(),
                         static_cast<uint64_t>(i)) != 0)
                return 1;
        }
        return 0;
    }
    if (op == "generate-client" && argc == 5)
        return GenerateClient(std::stoi(argv[2]), std::stoll(argv[3]), argv[4]);
    if (op == "generate-archive" && (argc == 4 || argc == 5))
        return GenerateArchive(std::stoll(argv[2]), argv[3], argc == 5 ? std::stoull(argv[4]) : 1);
    if (op == "apply" && argc == 5)
        return Apply(argv[2], argv[3], argv[4]);
    if (op == "mutate" && (argc == 5 || argc == 6))
        return Mutate(argv[2], argv[3], argv[4], argc == 6 ? std::stoull(argv[5]) : 2);

    CountingView view;
    qm::DirectDispatcher dispatcher;
    qm::GFilesThread thread(view, dispatcher);
    const auto start = std::chrono::steady_clock::now();
    std::string result;
    if (op == "digest") {
        result = qm::FileDigestHex(argv[2]);
    } else if (op == "unpack" && argc == 4) {
        bench::UnpackInto(thread, argv[2], argv[3]);
    } else if (op == "download" && argc == 4) {
        result = bench::DownloadInto(thread, argv[2], argv[3]) ? "stored" : "failed";
    } else {
        std::fprintf(stderr, "unknown operation\n");
        return 2;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s seconds=%.3f peak_rss_kib=%ld notifications=%ld %s\n", op.c_str(), seconds,
                PeakRssKiB(), view.count, result.c_str());
    return 0;
}
