// The launcher window's own cost: start to first paint, and a download
// reported through the real window's dispatcher (the worker hands every
// 1 KiB step to the window under the UI lock).
//   window_bench URL FILE
#include "RunOperations.h"
#include "engine/worker/UpdateThread.h"
#include "ui/MainWindow.h"
#include "ui/fltk/FltkToolkit.h"

#include <FL/Fl.H>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_bench URL FILE\n");
        return 2;
    }
    const auto start = Clock::now();
    qm::ui::FltkToolkit toolkit;
    toolkit.SetTitle("Quillmark");
    qm::ui::TFMain window(toolkit);
    window.Timer1->Stop(); // no update run of its own
    window.Show();
    Fl::flush();
    const double firstPaint = std::chrono::duration<double>(Clock::now() - start).count();

    qm::GFilesThread run(window, toolkit.Dispatcher());
    std::atomic<bool> done{false};
    bool stored = false;
    double seconds = 0;
    std::thread worker([&] {
        const auto begin = Clock::now();
        stored = bench::DownloadInto(run, argv[1], argv[2]);
        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        done = true;
        Fl::awake();
    });
    while (!done)
        Fl::wait(0.5);
    worker.join();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("window first_paint_ms=%.1f download seconds=%.3f peak_rss_kib=%ld %s\n",
                firstPaint * 1000, seconds, usage.ru_maxrss, stored ? "stored" : "failed");
    return stored ? 0 : 1;
}
