#include "engine/Delivery.h"

#include "engine/BZip2Stream.h"
#include "engine/Fetch.h"
#include "engine/Stream.h"
#include "engine/Unpack.h"
#include "engine/UpdatePaths.h"
#include "platform/Files.h"
#include "platform/Http.h"

namespace qm {

std::string LauncherFolder(const std::string& baseDir) {
    return baseDir + ".quillmark\\";
}

std::string PartialFolder(const std::string& baseDir) {
    return LauncherFolder(baseDir) + "partial\\";
}

DeliveryPipeline::DeliveryPipeline(Settings settings)
    : settings_(std::move(settings)), downloadersLeft_(static_cast<size_t>(settings_.connections)) {
    platform::ForceFolders(PartialFolder(settings_.baseDir));
    platform::MarkHidden(LauncherFolder(settings_.baseDir));
    for (int i = 0; i < settings_.connections; ++i)
        threads_.emplace_back([this] { DownloadWorker(); });
    for (int i = 0; i < settings_.unpackers; ++i)
        threads_.emplace_back([this] { UnpackWorker(); });
}

DeliveryPipeline::~DeliveryPipeline() {
    Cancel();
    for (std::thread& t : threads_)
        t.join();
}

DeliveryItem& DeliveryPipeline::Add(std::unique_ptr<DeliveryItem> item) {
    std::lock_guard lock(mutex_);
    for (auto it = live_.rbegin(); it != live_.rend(); ++it)
        if ((*it)->local == item->local) {
            item->after = it->get();
            break;
        }
    live_.push_back(std::move(item));
    toFetch_.push_back(live_.back().get());
    work_.notify_all();
    return *live_.back();
}

// A finished item: a later one for the same file need not wait for it any
// more, and nothing else refers to it.
void DeliveryPipeline::Release(DeliveryItem& item) {
    std::lock_guard lock(mutex_);
    if (!item.Finished())
        return; // still in a worker's hands; it goes with the pipeline
    for (auto& other : live_)
        if (other->after == &item)
            other->after = nullptr;
    for (auto it = live_.begin(); it != live_.end(); ++it)
        if (it->get() == &item) {
            live_.erase(it);
            break;
        }
}

void DeliveryPipeline::StopStarting() {
    std::lock_guard lock(mutex_);
    stopStarting_ = true;
    work_.notify_all();
}

void DeliveryPipeline::Cancel() {
    cancel_ = true;
    std::lock_guard lock(mutex_);
    work_.notify_all();
    changed_.notify_all();
}

void DeliveryPipeline::WaitForChange(int milliseconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds));
}

void DeliveryPipeline::Finish(DeliveryItem& item, DeliveryItem::Stage stage) {
    std::lock_guard lock(mutex_);
    item.stage = stage;
    changed_.notify_all();
    work_.notify_all(); // a download may have waited for this one
}

// The outcome goes with the stage, under the lock: whoever sees the item
// finished sees all of it.
void DeliveryPipeline::Fail(DeliveryItem& item, DeliveryItem::Failure failure, std::string reason) {
    std::lock_guard lock(mutex_);
    item.failure = failure;
    item.reason = std::move(reason);
    item.stage = DeliveryItem::Stage::Failed;
    changed_.notify_all();
    work_.notify_all();
}

DeliveryOutcome DeliveryPipeline::Outcome(const DeliveryItem& item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return item.Finished(); });
    return {item.failure, item.reason};
}

// The next item to fetch, in the order the run handed them over.
DeliveryItem* DeliveryPipeline::NextDownload() {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [&] { return cancel_ || stopStarting_ || !toFetch_.empty(); });
    if (cancel_ || stopStarting_)
        return nullptr;
    DeliveryItem* item = toFetch_.front();
    toFetch_.pop_front();
    return item;
}

void DeliveryPipeline::DownloadWorker() {
    // One session per worker: its connection stays open from file to file.
    platform::InternetSession session(settings_.agent);
    session.CancelWhen(cancel_);
    while (DeliveryItem* next = NextDownload()) {
        DeliveryItem& item = *next;
        {
            // The same file twice in the queue: the second one waits for the
            // first, which shares its partial download.
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return cancel_ || !item.after || item.after->Finished(); });
        }
        if (cancel_)
            break;
        try {
            Finish(item, DeliveryItem::Stage::Downloading);
            FetchRequest request;
            request.url = item.url;
            request.partialPath = item.partial;
            // A body longer than a few times what the list announces is not
            // the file; an announced size of 0 says nothing.
            request.sizeLimit = item.size > 0 ? item.size * 4 + 1024 * 1024 : -1;
            request.diskFolder = settings_.baseDir;
            const FetchOutcome outcome = FetchResumable(session, request, item.received, cancel_);
            switch (outcome.kind) {
            case FetchOutcome::Kind::Complete: {
                std::lock_guard lock(mutex_);
                item.stage = DeliveryItem::Stage::Downloaded;
                downloaded_.push_back(&item);
                work_.notify_all();
                changed_.notify_all();
                break;
            }
            case FetchOutcome::Kind::Unreachable:
            case FetchOutcome::Kind::Cancelled:
                Fail(item, DeliveryItem::Failure::Unreachable, outcome.reason);
                break;
            case FetchOutcome::Kind::Refused:
                Fail(item, DeliveryItem::Failure::Refused, outcome.reason);
                break;
            }
        } catch (const std::exception& e) {
            Fail(item, DeliveryItem::Failure::Refused, e.what());
        }
    }
    std::lock_guard lock(mutex_);
    --downloadersLeft_;
    work_.notify_all();
}

void DeliveryPipeline::UnpackWorker() {
    while (true) {
        DeliveryItem* item = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock,
                       [&] { return cancel_ || !downloaded_.empty() || downloadersLeft_ == 0; });
            if (cancel_ || downloaded_.empty())
                return;
            item = downloaded_.front();
            downloaded_.pop_front();
        }
        Unpack(*item);
    }
}

// Into a new file beside the client file, digested as it is written; the
// backup taken and the new file put in place only once the digest matched.
// The partial download goes in every case: it was either used or is wrong.
void DeliveryPipeline::Unpack(DeliveryItem& item) {
    Finish(item, DeliveryItem::Stage::Unpacking);
    try {
        platform::File compressed =
            platform::File::Open(item.partial, platform::Access::Read, platform::Share::Read,
                                 platform::Disposition::OpenExisting);
        item.compressedSize = compressed.Size();
        const std::string folder = FolderOf(item.local);
        try {
            platform::ForceFolders(folder);
        } catch (const std::exception& e) {
            compressed = platform::File();
            platform::DeleteFileIfExists(item.partial);
            Fail(item, DeliveryItem::Failure::Fatal, e.what());
            return;
        }
        platform::ReplacementFile target(item.local);
        TFileStream source(compressed);
        TFileStream output(target.Stream());
        UnpackLimits limits = LimitsFor(item.compressedSize, folder);
        limits.withSha256 = !item.sha256.empty();
        const Unpacked unpacked = DecompressInto(source, output, limits, [&](TCustomBZip2Stream&) {
            if (cancel_)
                throw Exception("cancelled");
            item.consumed = source.Position();
        });
        compressed = platform::File();
        platform::DeleteFileIfExists(item.partial);
        if (unpacked.digest != item.digest) {
            Fail(item, DeliveryItem::Failure::Digest,
                 "the unpacked file's MD5 is " + unpacked.digest + ", the list names " +
                     item.digest);
            return;
        }
        if (unpacked.sha256 != item.sha256) {
            Fail(item, DeliveryItem::Failure::Digest,
                 "the unpacked file's SHA-256 is " + unpacked.sha256 + ", the signed list names " +
                     item.sha256);
            return;
        }
        if (!item.backup.empty() && platform::FileExists(item.local)) {
            platform::ForceFolders(FolderOf(item.backup));
            if (!platform::CopyFile(item.local, item.backup, false)) {
                Fail(item, DeliveryItem::Failure::Unpack,
                     "the backup copy " + item.backup +
                         " could not be written; the previous file is kept");
                return;
            }
        }
        target.Commit(/*durable=*/false);
        Finish(item, DeliveryItem::Stage::Done);
    } catch (const std::exception& e) {
        if (cancel_) { // stopped, not wrong: the download stays for the next run
            Fail(item, DeliveryItem::Failure::Unreachable, "cancelled");
            return;
        }
        platform::DeleteFileIfExists(item.partial);
        Fail(item, DeliveryItem::Failure::Unpack, e.what());
    }
}

} // namespace qm
