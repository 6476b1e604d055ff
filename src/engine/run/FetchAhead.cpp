#include "engine/run/FetchAhead.h"

#include "common/ProgressLine.h"
#include "common/TextToNumber.h"
#include "engine/client/KeptList.h"
#include "engine/client/LauncherFolder.h"
#include "engine/delivery/DeliveryPipeline.h"
#include "engine/delivery/DiskSpace.h"
#include "engine/delivery/Download.h"
#include "engine/delivery/DownloadSinks.h"
#include "engine/delivery/Forms.h"
#include "engine/delivery/Orders.h"
#include "engine/delivery/Unpack.h"
#include "engine/delivery/ZstdUnpack.h"
#include "engine/list/ListSignature.h"
#include "engine/list/Stream.h"
#include "engine/list/UpdateList.h"
#include "engine/run/ListFetch.h"
#include "engine/run/RunContext.h"
#include "platform/Cores.h"
#include "platform/Files.h"
#include "platform/Signatures.h"

#include <map>
#include <set>

namespace qm {

namespace {

// Why the staged release is not fetched ahead this time.
class ENotAhead : public Exception {
public:
    using Exception::Exception;
};

// The staged list, from its object, taken only when it is the one the
// pointer names and verified as the run's own list is where there are keys.
std::string StagedList(RunContext& c, const ListPointer::Staged& staged) {
    bool damaged = false;
    std::optional<KeptList> kept = LoadKeptList(c.baseDir, damaged, KeptKind::Staged);
    if (kept && kept->sha256 != staged.listSha256)
        kept.reset();
    const std::string name = ListObjectPath(staged.listSha256);
    std::string text;
    if (kept) {
        text = std::move(kept->text);
    } else {
        MemorySink sink;
        FetchRequest request;
        request.file = "the staged list";
        request.url = c.UrlOf(name);
        request.mirrors = c.MirrorsOf(name);
        request.sizeLimit = staged.listSize;
        request.readSize = 16 * 1024;
        // Through the transport itself: nothing of what comes after the
        // update reaches the window, not even a gauge's reset.
        if (const std::optional<Failure> failure =
                DownloadFile(c.transport, request, sink, [](int64_t) {}))
            throw ENotAhead("its list could not be fetched: " + failure->Line());
        try {
            text = UnpackZstdInMemory(sink.Body(), {}, kLargestList);
        } catch (const EZstdData& e) {
            throw ENotAhead("its list " + name + ": " + e.what());
        }
    }
    if (platform::Sha256Hex(text.data(), text.size()) != staged.listSha256)
        throw ENotAhead("its list " + name + " is another one than the pointer names");
    const ListModel list(text);
    if (!c.listKeys.empty()) {
        try {
            VerifyListSignature(text, c.listKeys, "the staged list");
            RequireSha256Fields(list.Reader());
        } catch (const EListSignature& e) {
            throw ENotAhead(std::string("its list is refused: ") + e.what());
        }
    }
    if (list.TryRevision() != staged.revision)
        throw ENotAhead("its list is not of the revision the pointer names");
    if (!kept)
        KeepList(c.baseDir, {staged.listSha256, text}, KeptKind::Staged);
    return text;
}

// What the release's run will fetch of each file that differs from the
// client's, in the order it will try them: the same forms, from the digest
// the client's file has by the run's list (which the update just made
// true), each made into a scratch file, judged and dropped, its copy kept.
std::vector<DeliveryOrder> Plan(RunContext& c, const ListModel& staged, const ListForms& forms) {
    const std::map<std::string, ListEntry>& now = c.list->Entries();
    OrderPlace place = c.OrderPlace();
    place.forms = &forms;
    std::vector<DeliveryOrder> plan;
    for (const auto& [path, entry] : staged.Entries()) {
        std::string found;
        if (auto held = now.find(path); held != now.end()) {
            const ListEntry& mine = held->second;
            if (mine.md5 == entry.md5 && (!c.listSigned || mine.sha256 == entry.sha256))
                continue;
            const ExpectedContent checked = mine.Checked(c.listSigned);
            found = !checked.sha256.empty() && !mine.sha256.empty() ? mine.sha256 : mine.md5;
        }
        int64_t size = 0;
        TryStrToInt64(entry.size, size);
        DeliveryOrder order = OrderFor(place, entry, size, found, Destination::Judged);
        if (!order.sources.empty())
            plan.push_back(std::move(order));
    }
    return plan;
}

// Every copy in the partial folder that the staged release does not need:
// after an update that completed, the others are of files done long since
// or of a staged release that was replaced.
void DropOthers(RunContext& c, const std::set<std::string>& needed) {
    // The walk names files in the system's form.
    std::set<std::string> keep;
    for (const std::string& path : needed)
        keep.insert(platform::LauncherPath(platform::SystemPath(path)));
    std::vector<std::string> others;
    platform::ForEachFile(PartialFolder(c.baseDir), [&](const std::string& path) {
        if (!keep.count(path))
            others.push_back(path);
    });
    for (const std::string& path : others)
        platform::DeleteFileIfExists(path);
    if (!others.empty())
        c.log.Line("removed " + std::to_string(others.size()) +
                   " copies that no release needs from the partial folder");
}

int64_t HeldOf(const std::string& path) {
    const std::optional<platform::FileStamp> stamp = platform::StampOf(path);
    return stamp ? stamp->size : 0;
}

void Ahead(RunContext& c, const ListPointer::Staged& staged) {
    const ListModel list(StagedList(c, staged));
    const ListForms forms = ReadListForms(list.Reader());
    std::vector<DeliveryOrder> plan = Plan(c, list, forms);
    std::set<std::string> needed;
    for (const DeliveryOrder& order : plan)
        for (const DeliverySource& source : order.sources)
            needed.insert(source.partial);
    DropOthers(c, needed);

    // What is here already: copies whole from an earlier run (the first of
    // their forms then), judged when they arrived and by the release's run
    // again, as it installs them.
    int64_t planned = 0, here = 0;
    size_t filesHere = 0;
    std::vector<DeliveryOrder> missing;
    int64_t room = 0, largest = 0;
    for (DeliveryOrder& order : plan) {
        const DeliverySource& first = order.sources.front();
        planned += first.size;
        if (first.size > 0 && HeldOf(first.partial) == first.size) {
            here += first.size;
            ++filesHere;
            continue;
        }
        room += first.size - HeldOf(first.partial);
        if (const std::optional<platform::FileStamp> stamp = platform::StampOf(order.local))
            largest = std::max(largest, stamp->size);
        largest = std::max(largest, first.size);
        missing.push_back(std::move(order));
    }
    const std::string revision = "revision " + std::to_string(staged.revision) + ", staged";
    c.Tell(revision + ": " + HumanBytes(static_cast<double>(here)) + " of " +
           HumanBytes(static_cast<double>(planned)) + " already here (" +
           std::to_string(filesHere) + " of " + std::to_string(plan.size()) + " files)" +
           (missing.empty() ? std::string() : "; fetching the rest ahead"));
    if (missing.empty())
        return;
    // Its copies and the scratch file each is judged in: a disk without the
    // room keeps what it has for the update itself.
    try {
        RequireFreeSpace(c.baseDir, room + largest);
    } catch (const EFailure& e) {
        throw ENotAhead(e.failure().reason);
    }
    platform::ForceFolders(PartialFolder(c.baseDir));
    // What moves now, of what the first forms of the files not here yet
    // want: what came from the server, not what was held.
    const int64_t receivedBefore = c.transport.Received();
    auto moved = [&] { return c.transport.Received() - receivedBefore; };
    std::vector<int64_t> sizes;
    for (const DeliveryOrder& order : missing)
        sizes.push_back(order.sources.front().size);
    DeliveryPipeline::Settings settings;
    settings.baseDir = c.baseDir;
    settings.unpackers = static_cast<int>(platform::UsableCores());
    DeliveryPipeline pipeline(c.transport, settings, std::move(missing));
    size_t done = 0;
    for (size_t i = 0; i < pipeline.Count(); ++i) {
        while (pipeline.Stage(i) != DeliveryStage::Verified &&
               pipeline.Stage(i) != DeliveryStage::Failed) {
            c.stop.ThrowIfStopped();
            for (const std::string& note : pipeline.TakeNotes())
                c.Tell(note);
            c.reporter.Bytes(moved(), room);
            pipeline.WaitForChange(100);
        }
        for (const std::string& note : pipeline.TakeNotes())
            c.Tell(note);
        const std::optional<Failure> failure = pipeline.Deliver(i);
        if (!failure) {
            ++done;
            here += sizes[i];
            continue;
        }
        // A server that cannot be reached gets no more requests, and a disk
        // without room for a scratch file says nothing of the copies.
        if (failure->kind == FailureKind::Unreachable || failure->kind == FailureKind::DiskFull)
            throw ENotAhead(failure->Line());
        c.Tell(pipeline.Order(i).path + ": could not be fetched ahead (" + failure->reason +
               "); the release brings it");
    }
    c.reporter.Bytes(moved(), room);
    c.Tell(revision + ": " + HumanBytes(static_cast<double>(here)) + " of " +
           HumanBytes(static_cast<double>(planned)) + " here (" + std::to_string(filesHere + done) +
           " of " + std::to_string(plan.size()) + " files), " +
           HumanBytes(static_cast<double>(moved())) + " fetched ahead now");
}

} // namespace

void FetchAhead(RunContext& c) {
    const bool completed =
        c.result.outcome == RunOutcome::NothingStale || c.result.outcome == RunOutcome::Updated;
    if (!completed)
        return;
    const std::optional<ListPointer::Staged>& staged =
        c.pointer ? c.pointer->staged : std::optional<ListPointer::Staged>();
    if (!staged || staged->revision <= c.pointer->revision) {
        DropOthers(c, {});
        ForgetStagedList(c.baseDir);
        return;
    }
    if (!c.inputs.fetchAhead) {
        c.log.Line("revision " + std::to_string(staged->revision) +
                   " is staged; not fetched ahead, as asked");
        return;
    }
    try {
        Ahead(c, *staged);
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        c.stop.ThrowIfStopped();
        c.Tell("revision " + std::to_string(staged->revision) +
               ", staged, is not fetched ahead: " + e.what());
    }
}

} // namespace qm
