// quillmark-publish SOURCE OUT [options]: turns a client folder into what the
// update server serves. Exit status 0 when published, 2 for a path or an
// option it refuses, 1 for any other failure.
#include "common/Version.h"
#include "platform/Processes.h"
#include "tools/publish/Publisher.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

std::string Size(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

// A bar drawn in place: files and bytes done, rate, time left.
class ProgressBar {
public:
    void Draw(const qm::publish::Progress& p, bool force = false) {
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double rate = elapsed > 0 ? static_cast<double>(p.bytesDone) / elapsed : 0;
        const double left = rate > 0 ? static_cast<double>(p.bytesTotal - p.bytesDone) / rate : 0;
        const int width = 30;
        const int filled =
            p.bytesTotal ? static_cast<int>(width * p.bytesDone / p.bytesTotal) : width;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        std::fprintf(stdout, "\r\x1b[2K[%s] %zu/%zu files  %s/%s  %s/s  %ds left", bar.c_str(),
                     p.filesDone, p.filesTotal, Size(static_cast<double>(p.bytesDone)).c_str(),
                     Size(static_cast<double>(p.bytesTotal)).c_str(), Size(rate).c_str(),
                     static_cast<int>(left + 0.5));
        std::fflush(stdout);
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Turns a game client folder into what the update server serves: OUT/files.lst.bz2 "
                 "and one OUT/<path>.bz2 per file. Unchanged files are not compressed again.",
                 "quillmark-publish"};
    qm::publish::Options o;
    std::vector<std::string> criticalFiles;
    std::string hostsFile;
    int rev = 0;
    o.jobs = std::max(1u, std::thread::hardware_concurrency());
    app.add_option("SOURCE", o.source, "the client folder")->required();
    app.add_option("OUT", o.out, "the folder the update server serves")->required();
    app.add_option("--critical", o.critical,
                   "a glob pattern ('*', '?') over paths with '/': matching files are checked on "
                   "every start (repeatable)");
    app.add_option("--critical-file", criticalFiles, "a file of such patterns, one per line");
    app.add_option("--self", o.self, "the launcher's executable, published as the self entry");
    app.add_option("--hosts", hostsFile,
                   "host lines 'address host' or 'address|host', one per line");
    auto* revOption = app.add_option(
        "--rev", rev, "the list's revision (default: the published one + 1, else 1)");
    app.add_flag("--mod-hosts", o.modHosts, "tell launchers to redirect the listed host names");
    app.add_option("--jobs", o.jobs, "files compressed at once (default: the number of cores)")
        ->check(CLI::Range(1u, 256u));
    app.set_version_flag("--version", std::string("quillmark-publish ") + qm::kVersion);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        for (const std::string& file : criticalFiles)
            for (const std::string& pattern : qm::publish::ReadPatterns(file))
                o.critical.push_back(pattern);
        if (!hostsFile.empty())
            o.hosts = qm::publish::ReadHostLines(hostsFile);
        if (*revOption)
            o.rev = rev;
        const bool terminal = qm::platform::StandardOutputIsTerminal();
        ProgressBar bar;
        const auto summary = qm::publish::Publish(o, [&](const qm::publish::Progress& p) {
            if (terminal)
                bar.Draw(p, p.filesDone == p.filesTotal);
        });
        if (terminal)
            std::fputs("\n", stdout);
        std::printf(
            "published revision %d: %zu files, %zu compressed, %zu unchanged, %s in %.1f s\n",
            summary.rev, summary.files, summary.compressed, summary.files - summary.compressed,
            Size(static_cast<double>(summary.bytes)).c_str(), summary.seconds);
        return 0;
    } catch (const qm::publish::Refusal& e) {
        std::fprintf(stderr, "quillmark-publish: refused: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillmark-publish: %s\n", e.what());
        return 1;
    }
}
