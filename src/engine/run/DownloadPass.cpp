#include "engine/run/DownloadPass.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/delivery/DeliveryPipeline.h"
#include "engine/delivery/DiskSpace.h"
#include "engine/client/LauncherFolder.h"
#include "engine/list/ListEntry.h"
#include "engine/run/ListFetch.h"
#include "engine/list/ListSignature.h"
#include "engine/run/RunContext.h"
#include "engine/run/StatusTexts.h"
#include "engine/worker/UpdateThread.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace qm {

namespace {

// How often the window hears of a file's bytes while it comes in.
constexpr int kProgressIntervalMs = 50;

// Where a file may come from, smallest first: a patch from the file the
// player has (when the check found it to be the patch's base), the zstd
// object, the bzip2 object, and its plain name last, as a list without
// objects names it. An entry whose path leads outside the client gets none
// and is never fetched.
std::vector<DeliveryOrder> OrdersFor(const RunContext& c) {
    const GFilesThread& w = c.worker;
    std::vector<DeliveryOrder> orders;
    for (const std::string& line : w.UpdateQueue) {
        const ListEntry entry = ListEntry::Parse(line);
        DeliveryOrder order;
        order.path = entry.path;
        if (PathStaysInside(entry.path)) {
            order.expected = entry.Expected(c.listSigned);
            order.local = c.baseDir + entry.path;
            order.backup = w.CreateBackup == 1;
            // A copy is named after the first server's URL whichever serves
            // it: it is continued from any of them.
            auto source = [&](SourceKind kind, const std::string& name, int64_t size,
                              const std::string& key) {
                DeliverySource s;
                s.kind = kind;
                s.url = c.UrlOf(name);
                s.mirrors = c.MirrorsOf(name);
                s.partial = PartialPath(c.baseDir, w.UpdatesUrl + key, entry.md5);
                s.size = size;
                order.sources.push_back(std::move(s));
            };
            // Under the names of their content where the list says they are
            // published so: no cache on the way has an older one there.
            if (!c.objects.empty() && IsSha256Hex(entry.sha256)) {
                const auto found = c.foundDigests.find(entry.path);
                const auto [first, last] = c.patches.equal_range(entry.sha256);
                for (auto it = first; found != c.foundDigests.end() && it != last; ++it)
                    if (it->second.StartsFrom(found->second, c.listSigned)) {
                        const std::string name =
                            c.objects + PatchName(it->second.baseSha256, entry.sha256);
                        source(SourceKind::Patch, name, it->second.size, name);
                        break;
                    }
                if (const auto zstd = c.zstdObjects.find(entry.sha256); zstd != c.zstdObjects.end())
                    source(SourceKind::ZstdObject, c.objects + ZstdObjectName(entry.sha256),
                           zstd->second, c.objects + ZstdObjectName(entry.sha256));
            }
            int64_t size = 0;
            TryStrToInt64(entry.size, size);
            if (!c.objects.empty() && IsSha256Hex(entry.sha256))
                source(SourceKind::Bzip2, c.objects + entry.sha256 + ".bz2", size,
                       c.objects + entry.sha256);
            const std::string name = ReplaceAll(entry.path, "\\", "/") + ".bz2";
            source(SourceKind::Bzip2, name, size, name);
        }
        orders.push_back(std::move(order));
    }
    return orders;
}

class PassView {
public:
    PassView(RunContext& c, DeliveryPipeline& pipeline) : c_(c), pipeline_(pipeline) {}

    // One file as the window sees it: its download, the file gauge counting
    // the bytes in; its unpacking, the gauge over the compressed size; and
    // its download again when its copy was fetched anew.
    void Follow(size_t i) {
        GFilesThread& w = c_.worker;
        const DeliveryOrder& order = pipeline_.Order(i);
        while (true) {
            c_.Status(status::kDownloading + order.path);
            w.GaugeSel = kFileGauge;
            // Up to the list's size of what is fetched: the patch's, say.
            w.GaugeValue = pipeline_.Expected(i);
            w.SetGaugeMax();
            Watch(
                i, [&] { return pipeline_.Received(i); },
                [](DeliveryStage s) {
                    return s == DeliveryStage::Queued || s == DeliveryStage::Downloading;
                });
            if (pipeline_.Stage(i) == DeliveryStage::Failed && !pipeline_.Unpacked(i))
                return;
            c_.Status(status::kExtracting + order.path);
            w.GaugeSel = kFileGauge;
            w.GaugeValue = pipeline_.Received(i);
            w.SetGaugeMax();
            Watch(
                i, [&] { return pipeline_.Consumed(i); },
                [](DeliveryStage s) {
                    return s == DeliveryStage::Downloaded || s == DeliveryStage::Unpacking;
                });
            const DeliveryStage now = pipeline_.Stage(i);
            if (now != DeliveryStage::Queued && now != DeliveryStage::Downloading)
                return;
        }
    }

    void Passed(size_t i) {
        c_.summary.bytes += pipeline_.Received(i);
        c_.bytesDone += pipeline_.Order(i).Planned();
    }

private:
    template <typename Counter, typename While>
    void Watch(size_t i, Counter counter, While during) {
        GFilesThread& w = c_.worker;
        int64_t shown = -1;
        while (true) {
            c_.ThrowIfStopped();
            // What the workers have to say is said here, on the run's thread.
            for (const std::string& note : pipeline_.TakeNotes())
                c_.Tell(note);
            const bool going = during(pipeline_.Stage(i));
            if (const int64_t now = counter(); now != shown) {
                w.GaugeValue = shown = now;
                w.SetFileProgress();
                if (w.Report)
                    w.Report->Bytes(c_.bytesDone + std::min(pipeline_.Received(i),
                                                            pipeline_.Order(i).Planned()),
                                    c_.bytesPlanned);
            }
            if (!going)
                break;
            pipeline_.WaitForChange(kProgressIntervalMs);
        }
        w.GaugeValue = 0;
        w.SetFileProgress();
    }

    RunContext& c_;
    DeliveryPipeline& pipeline_;
};

// The first file that arrives unlike its entry may mean that the list was
// republished meanwhile: it is fetched again, once a run, and the pass
// starts over by the new one if it differs.
bool ListWasRepublished(RunContext& c) {
    if (c.listFetchedAgain)
        return false;
    c.listFetchedAgain = true;
    std::optional<std::string> fresh = FetchListAgain(c);
    if (!fresh || *fresh == c.listText)
        return false;
    c.listText = std::move(*fresh);
    c.Tell("the list was published anew during the run: going on by the new one");
    return true;
}

} // namespace

PassEnd DownloadQueuedFiles(RunContext& c) {
    GFilesThread& w = c.worker;
    if (w.UpdateQueue.Empty()) {
        w.StatusText.clear();
        c.outcome = RunOutcome::NothingStale;
        return PassEnd::Done;
    }
    w.GaugeValue = w.UpdateQueue.Count() - 1;
    w.GaugeSel = kTotalGauge;
    w.SetGaugeMax();
    std::vector<DeliveryOrder> orders = OrdersFor(c);
    c.bytesPlanned = c.bytesDone = 0;
    for (const DeliveryOrder& order : orders)
        c.bytesPlanned += order.Planned();
    // A disk without room for what is to come is said so before anything is
    // asked of the server.
    try {
        RequireFreeSpace(c.baseDir, c.bytesPlanned);
    } catch (const EFailure& e) {
        c.Failed(e.failure());
        w.GaugeValue = 0;
        w.SetTotalProgress();
        c.Fail();
        return PassEnd::Done;
    }
    DeliveryPipeline::Settings settings;
    settings.baseDir = c.baseDir;
    settings.backups = c.backups.get();
    settings.cache = c.cache.get();
    settings.unpackers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    DeliveryPipeline pipeline(c.transport, settings, std::move(orders));
    PassView view(c, pipeline);
    // What was put in place must reach the disk before the update counts as
    // done, however the pass ends.
    struct KeepWritten {
        RunContext& c;
        DeliveryPipeline& pipeline;
        ~KeepWritten() {
            for (std::string& path : pipeline.Written())
                c.written.push_back(std::move(path));
            for (const std::string& note : pipeline.TakeNotes())
                c.Tell(note);
        }
    } keepWritten{c, pipeline};
    bool failed = false;
    for (size_t i = 0; i < pipeline.Count(); ++i) {
        const DeliveryOrder& order = pipeline.Order(i);
        std::optional<Failure> failure;
        if (order.sources.empty()) {
            pipeline.Skip(i);
            failure = MakeFailure(FailureKind::Refused, "the path leads outside the client folder");
            failure->file = order.path;
        } else {
            view.Follow(i);
            failure = pipeline.Deliver(i);
            view.Passed(i);
        }
        if (failure) {
            if (failure->kind == FailureKind::FolderNotMade)
                throw EFailure(*failure); // as any folder that cannot be made, it ends the run
            if (failure->kind == FailureKind::Cancelled)
                throw ERunCancelled();
            if (failure->kind == FailureKind::Mismatch && ListWasRepublished(c))
                return PassEnd::ListRepublished;
            w.StatusText = status::kUpdateFailed;
            failed = true;
            c.Failed(*failure);
            // A file that cannot be fetched ends the pass, and so does a
            // full disk: nothing more is asked of the server.
            if (failure->kind == FailureKind::Unreachable || failure->kind == FailureKind::DiskFull)
                break;
        } else {
            ++c.summary.fetched;
        }
        w.GaugeValue = static_cast<int64_t>(i) + 1;
        w.GaugeSel = kTotalGauge;
        w.SetTotalProgress();
    }
    w.GaugeValue = 0;
    w.SetTotalProgress();
    if (failed) {
        c.Fail();
    } else {
        w.StatusText = status::kAllUpdated;
        c.outcome = RunOutcome::Updated;
    }
    return PassEnd::Done;
}

} // namespace qm
