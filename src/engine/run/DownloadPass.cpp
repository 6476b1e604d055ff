#include "engine/run/DownloadPass.h"

#include "engine/client/LauncherFolder.h"
#include "engine/delivery/DeliveryPipeline.h"
#include "engine/delivery/DiskSpace.h"
#include "engine/delivery/Forms.h"
#include "engine/delivery/Orders.h"
#include "engine/run/ListFetch.h"
#include "engine/run/RunContext.h"
#include "engine/run/StatusTexts.h"
#include "platform/Cores.h"
#include "platform/Files.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

namespace qm {

namespace {

// How often the window hears of a file's bytes while it comes in.
constexpr int kProgressIntervalMs = 50;

std::vector<DeliveryOrder> OrdersFor(const RunContext& c, const std::vector<QueuedFile>& queue) {
    const OrderPlace place = c.OrderPlace();
    std::vector<DeliveryOrder> orders;
    for (const QueuedFile& queued : queue) {
        orders.push_back(OrderFor(place, queued.entry, queued.size, queued.found));
        orders.back().backup = !orders.back().sources.empty() && c.inputs.createBackup == 1;
    }
    return orders;
}

// What each order's first form will move: nothing for a content that an
// earlier order brings (it is made from that one on the disk), else its
// bytes less what its copies hold from an earlier try or run.
std::vector<int64_t> ToMove(const std::vector<DeliveryOrder>& orders) {
    std::vector<int64_t> moves;
    std::set<std::pair<std::string, std::string>> contents;
    for (const DeliveryOrder& order : orders) {
        int64_t move = 0;
        if (!order.sources.empty() &&
            contents.insert({order.expected.md5, order.expected.sha256}).second) {
            const DeliverySource& first = order.sources[0];
            auto rest = [](const std::string& copy, int64_t size) {
                const std::optional<platform::FileStamp> held = platform::StampOf(copy);
                return std::max<int64_t>(size - (held ? std::min(held->size, size) : 0), 0);
            };
            for (const DeliveryLink& link : first.before)
                move += rest(link.partial, link.size);
            move += rest(first.partial, first.size);
        }
        moves.push_back(move);
    }
    return moves;
}

class PassView {
public:
    PassView(RunContext& c, DeliveryPipeline& pipeline) : c_(c), pipeline_(pipeline) {}

    // One file as the window sees it: its download, the file gauge counting
    // the bytes in; its unpacking, the gauge over the compressed size; and
    // its download again when its copy was fetched anew.
    void Follow(size_t i) {
        const DeliveryOrder& order = pipeline_.Order(i);
        while (true) {
            c_.Status(status::kDownloading + order.path);
            // Up to the list's size of what is fetched: the patch's, say.
            c_.reporter.GaugeMax(kFileGauge, pipeline_.Expected(i));
            Watch(
                i, [&] { return pipeline_.Received(i); },
                [](DeliveryStage s) {
                    return s == DeliveryStage::Queued || s == DeliveryStage::Downloading;
                });
            if (pipeline_.Stage(i) == DeliveryStage::Failed && !pipeline_.Unpacked(i))
                return;
            c_.Status(status::kExtracting + order.path);
            c_.reporter.GaugeMax(kFileGauge, pipeline_.Received(i));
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

private:
    template <typename Counter, typename While>
    void Watch(size_t i, Counter counter, While during) {
        int64_t shown = -1;
        while (true) {
            c_.stop.ThrowIfStopped();
            // What the workers have to say is said here, on the run's thread.
            for (const std::string& note : pipeline_.TakeNotes())
                c_.Tell(note);
            const bool going = during(pipeline_.Stage(i));
            if (const int64_t now = counter(); now != shown) {
                c_.reporter.GaugePosition(kFileGauge, shown = now);
                c_.reporter.Bytes(c_.transport.Received() - c_.receivedBefore, c_.bytesPlanned);
            }
            if (!going)
                break;
            pipeline_.WaitForChange(kProgressIntervalMs);
        }
        c_.reporter.GaugePosition(kFileGauge, 0);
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
    std::optional<ListModel> fresh = FetchListAgain(c);
    if (!fresh || fresh->Text() == c.list->Text())
        return false;
    c.list.emplace(std::move(*fresh));
    c.Tell("the list was published anew during the run: going on by the new one");
    return true;
}

} // namespace

PassEnd DownloadQueuedFiles(RunContext& c) {
    const std::vector<QueuedFile> queue = std::exchange(c.UpdateQueue, {});
    if (queue.empty()) {
        c.result.statusText.clear();
        c.result.outcome = RunOutcome::NothingStale;
        return PassEnd::Done;
    }
    c.reporter.GaugeMax(kTotalGauge, static_cast<int64_t>(queue.size()) - 1);
    std::vector<DeliveryOrder> orders = OrdersFor(c, queue);
    const std::vector<int64_t> toMove = ToMove(orders);
    c.bytesPlanned = 0;
    for (const int64_t move : toMove)
        c.bytesPlanned += move;
    c.receivedBefore = c.transport.Received();
    // A disk without room for what is to come is said so before anything is
    // asked of the server. A chain of patches makes its versions beside
    // them: two at a time, each about the size of the player's file.
    int64_t room = 0;
    for (const DeliveryOrder& order : orders)
        room += order.Planned();
    for (const DeliveryOrder& order : orders)
        if (!order.sources.empty() && !order.sources[0].before.empty())
            if (const std::optional<platform::FileStamp> stamp = platform::StampOf(order.local))
                room += 2 * stamp->size;
    try {
        RequireFreeSpace(c.baseDir, room);
    } catch (const EFailure& e) {
        c.Failed(e.failure());
        c.reporter.GaugePosition(kTotalGauge, 0);
        c.Fail();
        return PassEnd::Done;
    }
    DeliveryPipeline::Settings settings;
    settings.baseDir = c.baseDir;
    settings.backups = c.backups.get();
    settings.cache = c.cache.get();
    settings.unpackers = static_cast<int>(platform::UsableCores());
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
            failure = MakeFailure(FailureKind::Refused, "the path leads outside the client folder")
                          .At(order.path, "");
        } else {
            view.Follow(i);
            failure = pipeline.Deliver(i);
        }
        if (failure) {
            if (failure->kind == FailureKind::FolderNotMade)
                throw EFailure(*failure); // as any folder that cannot be made, it ends the run
            if (failure->kind == FailureKind::Mismatch && ListWasRepublished(c))
                return PassEnd::ListRepublished;
            failed = true;
            c.Failed(*failure);
            // A file that cannot be fetched ends the pass, and so does a
            // full disk: nothing more is asked of the server.
            if (failure->kind == FailureKind::Unreachable || failure->kind == FailureKind::DiskFull)
                break;
        } else {
            ++c.result.summary.fetched;
            c.result.summary.alreadyHere += toMove[i] == 0;
        }
        c.reporter.GaugePosition(kTotalGauge, static_cast<int64_t>(i) + 1);
    }
    c.reporter.GaugePosition(kTotalGauge, 0);
    if (failed) {
        c.Fail();
    } else {
        c.result.statusText = status::kAllUpdated;
        c.result.outcome = RunOutcome::Updated;
    }
    return PassEnd::Done;
}

} // namespace qm
