// The download pass's machinery: the transport's connections fetch the
// queued files a little ahead of the one the window shows, every core
// unpacks and judges what has arrived into a new file beside the client's,
// and the run puts each in place in the list's order, once it is verified.
// A pass that ends early (a file that cannot be fetched) thus replaces
// nothing after that file; what was fetched ahead stays in the launcher's
// folder for the next run, whole.
#pragma once

#include "common/StopFlag.h"
#include "engine/content/Validator.h"
#include "engine/delivery/Failure.h"
#include "engine/delivery/Forms.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm {

class Transport;
class Backups;
class DigestCache;

// How far ahead of the file the window shows files may be fetched and
// unpacked, in files.
inline constexpr int kLookahead = 16;

// One patch of a chain before its last, and the version it makes.
struct DeliveryLink {
    std::string url;
    std::vector<std::string> mirrors;
    std::string partial;
    int64_t size = 0;
    ExpectedContent makes;
};

// One place to get a file from.
struct DeliverySource {
    SourceKind kind = SourceKind::Bzip2;
    std::string url;                  // on the server the list came from
    std::vector<std::string> mirrors; // the same on the other servers
    std::string partial;              // where it arrives, in the launcher's folder
    int64_t size = 0;                 // as the list announces it; 0 says nothing
    // A chain of patches: the links before this one, in the order applied,
    // each making a version that the next starts from; the versions stand
    // in the launcher's folder only while the file is made.
    std::vector<DeliveryLink> before;
    // Parts: `url` is their description, of this SHA-256; the frames are
    // ranges of `partsUrl`, and arrive one after the other in `partial`.
    // Beyond `ceiling` bytes (the next form's) they are not worth fetching.
    std::string indexSha256;
    std::string partsUrl;
    std::vector<std::string> partsMirrors;
    int64_t ceiling = 0;
    // What it fetches in all.
    int64_t Total() const {
        int64_t total = size;
        for (const DeliveryLink& link : before)
            total += link.size;
        return total;
    }
};

// Where a file that was made and judged goes.
enum class Destination {
    InPlace, // it replaces the client's file, its backup first, in the list's order
    Beside,  // the launcher's own: kept for good as `target` (its name and ".New")
    Judged,  // a release fetched ahead: made into a scratch file, judged and dropped;
             // the copy it was made from stays whole for the release's run
};

// What the run asks the pipeline for one queued entry.
struct DeliveryOrder {
    std::string path; // as the list writes it
    ExpectedContent expected;
    // What the next check judges the file by (the SHA-256 an unsigned list
    // names, where it reads faster): taken as it is made, for the digest
    // cache.
    ExpectedContent checked;
    // Where it may come from, in the order tried: when one fails (not
    // there, damaged, not the file named) the next is tried in the same
    // run. None: never fetched.
    std::vector<DeliverySource> sources;
    std::string local;   // BaseDir + path: the file as the player has it
    bool backup = false; // the previous content is kept in the backup folder first
    Destination destination = Destination::InPlace;
    std::string target; // Beside: where the file goes
    // The bytes it is planned to take: its first source's.
    int64_t Planned() const {
        return sources.empty() ? 0 : std::max<int64_t>(sources[0].Total(), 0);
    }
};

enum class DeliveryStage {
    Queued,
    Downloading,
    Downloaded,
    Unpacking,
    Verified, // unpacked beside the client file, its digests as named; not in place yet
    Failed,
    Done, // in place
};

class DeliveryPipeline {
public:
    struct Settings {
        std::string baseDir; // the disk whose margin is kept
        int unpackers = 1;
        int lookahead = kLookahead;
        Backups* backups = nullptr;   // where orders with `backup` keep the previous content
        DigestCache* cache = nullptr; // told of every file put in place, with its digest
    };

    // The files put in place so far, and the backup copies made for them:
    // what must reach the disk before the update counts as done.
    std::vector<std::string> Written() const;

    DeliveryPipeline(Transport& transport, Settings settings, std::vector<DeliveryOrder> orders);
    // Stops: transfers under way end (what arrived stays for the next run),
    // and nothing not yet in place is put there.
    ~DeliveryPipeline();
    DeliveryPipeline(const DeliveryPipeline&) = delete;
    DeliveryPipeline& operator=(const DeliveryPipeline&) = delete;

    size_t Count() const { return items_.size(); }
    const DeliveryOrder& Order(size_t index) const;
    // What the window follows, safe to read at any time.
    DeliveryStage Stage(size_t index) const;
    // The announced size of the source it comes from now.
    int64_t Expected(size_t index) const;
    int64_t Received(size_t index) const; // bytes of the compressed copy so far
    int64_t Consumed(size_t index) const; // of them, unpacked so far
    // Whether its unpacking has begun (a failure is then the unpacking's).
    bool Unpacked(size_t index) const;
    // Waits until some item moves on, for at most `milliseconds`.
    void WaitForChange(int milliseconds);
    // What the workers had to say since the last call (a try that failed and
    // is tried again), for the log and the front end.
    std::vector<std::string> TakeNotes();

    // The run's turn for item `index`, in the list's order: waits until it
    // is verified or has failed, and puts a verified file in place (its
    // backup first). Nothing when it is in place; else why not. Raises
    // EStopped when the pipeline was stopped first.
    std::optional<Failure> Deliver(size_t index);
    // The run will not deliver item `index` (it refused it): the next ones
    // may go ahead.
    void Skip(size_t index);

private:
    struct Item;
    void DownloadWorker();
    void UnpackWorker();
    Item* NextDownload();
    Item* NextUnpack();
    void Download(Item& item);
    bool MadeFromSameContent(Item& item);
    void Unpack(Item& item);
    void UnpackInto(Item& item, const std::string& folder);
    std::optional<Failure> Fetch(Item& item, const std::string& url,
                                 const std::vector<std::string>& mirrors,
                                 const std::string& partial, int64_t size, int64_t before);
    std::optional<Failure> FetchParts(Item& item);
    std::optional<Failure> PutInPlace(Item& item);
    void MoveOn(size_t index);
    void Set(Item& item, DeliveryStage stage);
    void Wake();
    void Fail(Item& item, Failure failure);

    Transport& transport_;
    const Settings settings_;
    std::vector<std::unique_ptr<Item>> items_;
    StopFlag stop_;
    mutable std::mutex mutex_;
    std::condition_variable work_;    // workers wait here
    std::condition_variable changed_; // the run waits here
    size_t nextFetch_ = 0;            // the next item not yet handed to a download
    std::deque<Item*> fetchAgain_;    // to fetch again from the start
    std::vector<Item*> waiting_;      // handed out, waiting for an earlier item
    std::deque<Item*> downloaded_;    // waiting to be unpacked
    size_t position_ = 0;             // the item the run is at
    // A full disk: nothing more is fetched, and what waits to be fetched
    // again fails with this.
    std::optional<Failure> diskFull_;
    std::vector<std::string> written_; // the run's thread only
    std::vector<std::string> notes_;
    std::vector<std::thread> threads_;
};

} // namespace qm
