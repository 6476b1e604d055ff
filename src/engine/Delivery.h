// The download pass's machinery: a few kept-alive connections fetch the
// queued files ahead of the run, every core unpacks and digests what has
// arrived, and a file replaces the client's only once its digest matched.
// The run itself walks the queue in order, tells the window about one file
// at a time, and reads each file's progress and outcome from here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How far ahead of the file the window shows the pass may fetch, in files.
inline constexpr int kLookahead = 16;

namespace qm {

// Where the launcher keeps its own files inside the client: partial
// downloads and the like. Never among the client's files.
std::string LauncherFolder(const std::string& baseDir);
std::string PartialFolder(const std::string& baseDir);

struct DeliveryItem {
    // What the run hands over.
    std::string path;   // as the list writes it
    std::string digest; // the MD5 the list gives
    std::string sha256; // the SHA-256 a signed list gives; empty: none checked
    int64_t size = 0;   // the list's size field
    std::string url;
    std::string local;   // BaseDir + path
    std::string partial; // the .bz2 as it arrives, in the launcher's folder
    std::string backup;  // where the previous content goes; empty: no backup
    // An earlier item for the same file, which must finish first.
    DeliveryItem* after = nullptr;

    enum class Stage { Queued, Downloading, Downloaded, Unpacking, Done, Failed };
    enum class Failure {
        None,
        Unreachable, // the file could not be fetched: the pass stops
        Refused,     // the server's answer was not the file
        Unpack,      // not bzip2, damaged, too large, or not writable
        Digest,      // unpacked, but not the content the list names (MD5 or SHA-256)
        Fatal,       // its folder could not be made: the run stops
    };

    // What the pipeline reports while the item moves. Its outcome is set
    // with the final stage, under the pipeline's lock, and read through
    // DeliveryPipeline::Outcome.
    std::atomic<Stage> stage{Stage::Queued};
    std::atomic<int64_t> received{0};       // bytes of the .bz2 so far
    std::atomic<int64_t> compressedSize{0}; // once downloaded
    std::atomic<int64_t> consumed{0};       // compressed bytes unpacked so far

    bool Finished() const {
        const Stage s = stage.load();
        return s == Stage::Done || s == Stage::Failed;
    }

private:
    friend class DeliveryPipeline;
    Failure failure = Failure::None;
    std::string reason;
};

// A finished item's outcome.
struct DeliveryOutcome {
    DeliveryItem::Failure failure = DeliveryItem::Failure::None;
    std::string reason;
};

class DeliveryPipeline {
public:
    struct Settings {
        std::string agent;
        std::string baseDir;
        int connections = 4;
        int unpackers = 1;
    };

    explicit DeliveryPipeline(Settings settings);
    // Cancels whatever is not finished and waits for the workers.
    ~DeliveryPipeline();
    DeliveryPipeline(const DeliveryPipeline&) = delete;
    DeliveryPipeline& operator=(const DeliveryPipeline&) = delete;

    // Hands over the next item of the queue; the pipeline holds it until
    // Release. The run decides how far ahead it hands items over.
    DeliveryItem& Add(std::unique_ptr<DeliveryItem> item);
    // The run is done with the item.
    void Release(DeliveryItem& item);
    // No new download starts; those under way finish.
    void StopStarting();
    void Cancel();
    // Waits until some item changes its stage, for at most `milliseconds`.
    void WaitForChange(int milliseconds);
    // Waits until the item is finished and gives its outcome.
    DeliveryOutcome Outcome(const DeliveryItem& item);

private:
    void DownloadWorker();
    void UnpackWorker();
    DeliveryItem* NextDownload();
    void Fetch(DeliveryItem& item);
    void Unpack(DeliveryItem& item);
    void Finish(DeliveryItem& item, DeliveryItem::Stage stage);
    void Fail(DeliveryItem& item, DeliveryItem::Failure failure, std::string reason);

    const Settings settings_;
    std::mutex mutex_;
    std::condition_variable work_;                   // workers wait here
    std::condition_variable changed_;                // the run waits here
    std::deque<std::unique_ptr<DeliveryItem>> live_; // handed over, not yet released
    std::deque<DeliveryItem*> toFetch_;
    bool stopStarting_ = false;
    std::deque<DeliveryItem*> downloaded_;
    size_t downloadersLeft_;
    std::atomic<bool> cancel_{false};
    std::vector<std::thread> threads_;
};

} // namespace qm
