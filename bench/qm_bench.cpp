// Runs one engine operation on real files and prints its wall time and the
// process's peak resident set, for scripts/bench to compare with the
// reference tools.
//   qm_bench digest FILE
//   qm_bench unpack FILE.bz2 TARGET
//   qm_bench download URL FILE
//   qm_bench generate SIZE FILE      (mixed text-like and binary-like bytes)
//   qm_bench peak COMMAND [ARGS...]  (runs it; prints its peak resident set)
//   qm_bench generate-small COUNT FOLDER (COUNT files of 1 to 8 KiB)
//   qm_bench generate-client COUNT TOTAL FOLDER
//                                    (COUNT files of 4 KiB to 4 MiB in subfolders,
//                                     about TOTAL bytes in all)
#include "engine/Md5.h"
#include "engine/UpdateThread.h"
#include "engine/Validator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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

// Runs a command and reports the peak resident set of it alone.
int Peak(char** argv) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], argv);
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    std::printf("peak_rss_kib=%ld exit=%d\n", usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qm_bench digest|unpack|download|generate ...\n");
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

    CountingView view;
    qm::DirectDispatcher dispatcher;
    qm::GFilesThread thread(view, dispatcher);
    const auto start = std::chrono::steady_clock::now();
    std::string result;
    if (op == "digest") {
        result = qm::FileDigestHex(argv[2]);
    } else if (op == "unpack" && argc == 4) {
        thread.UnpackFile(argv[2], argv[3]);
    } else if (op == "download" && argc == 4) {
        result = thread.DownloadFile(argv[2], argv[3], true) ? "stored" : "failed";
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
