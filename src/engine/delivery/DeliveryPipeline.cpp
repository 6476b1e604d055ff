#include "engine/delivery/DeliveryPipeline.h"

#include "engine/client/Backups.h"
#include "engine/client/DigestCache.h"
#include "engine/delivery/DownloadSinks.h"
#include "engine/delivery/Parts.h"
#include "engine/delivery/Transport.h"
#include "engine/delivery/Unpack.h"
#include "engine/delivery/ZstdUnpack.h"
#include "engine/list/BZip2Stream.h"
#include "engine/list/ListEntry.h"
#include "engine/list/Stream.h"
#include "platform/Files.h"
#include "platform/Signatures.h"

#include <map>
#include <utility>

namespace qm {

namespace {

// The first bytes of a file, to tell what it is when it is not what it
// should be.
std::string HeadOf(const std::string& path) {
    try {
        platform::File file = OpenCompressed(path);
        std::string head(256, '\0');
        head.resize(file.Read(head.data(), head.size()));
        return head;
    } catch (const std::exception&) {
        return {};
    }
}

// The copies a source arrives in: a chain's links, then its own.
std::vector<std::string> CopiesOf(const DeliverySource& source) {
    std::vector<std::string> copies;
    for (const DeliveryLink& link : source.before)
        copies.push_back(link.partial);
    copies.push_back(source.partial);
    return copies;
}

void DropCopies(const DeliverySource& source) {
    for (const std::string& copy : CopiesOf(source))
        platform::DeleteFileIfExists(copy);
}

std::string KindName(const DeliverySource& source) {
    if (!source.before.empty())
        return "the chain of " + std::to_string(source.before.size() + 1) + " patches";
    switch (source.kind) {
    case SourceKind::Patch:
        return "the patch";
    case SourceKind::Parts:
        return "its parts";
    case SourceKind::ZstdObject:
        return "the zstd object";
    case SourceKind::Bzip2:
        break;
    }
    return "the bzip2 copy";
}

// Why a file is not the one named; a file that is what the player has
// already was served stale by a cache on the way, under a name whose
// content changed.
std::string MismatchReason(const DeliveryOrder& order, const DeliverySource& source,
                           const std::string& wrong, const ContentValidator& validator) {
    if (source.kind == SourceKind::Patch)
        return "the patched file's " + wrong.substr(4);
    if (source.kind == SourceKind::Parts)
        return "the file made of its parts: its " + wrong.substr(4);
    if (source.kind == SourceKind::Bzip2 && platform::FileExists(order.local) &&
        FileDigestHex(order.local) == validator.Digests().md5)
        return "a cache between here and the server sent the previous version of " + order.path +
               " (the one this client has) under " + source.url;
    return "the unpacked file's " + wrong.substr(4);
}

// The digest the digest cache keeps of a file made for `order`: the one the
// next check judges it by, where the file has the one the list names.
std::string CheckDigest(const DeliveryOrder& order, const ContentValidator& validator) {
    const ContentDigests& found = validator.Digests();
    return !order.checked.sha256.empty() && found.sha256 == order.checked.sha256 ? found.sha256
                                                                                 : found.md5;
}

ContentValidator ValidatorFor(const DeliveryOrder& order) {
    return ContentValidator(order.expected, Judging::Every, !order.checked.sha256.empty());
}

// Where the item's file is made: beside the client's file it replaces, as
// the launcher's next executable, or a scratch file in the partial folder.
std::string TargetOf(const DeliveryOrder& order, const DeliverySource& source) {
    switch (order.destination) {
    case Destination::Beside:
        return order.target;
    case Destination::Judged:
        return source.partial + ".judged";
    case Destination::InPlace:
        break;
    }
    return order.local;
}

} // namespace

struct DeliveryPipeline::Item {
    explicit Item(DeliveryOrder o) : order(std::move(o)) {}

    const DeliveryOrder order;
    // The source it is fetched from now: the first, and the next each time
    // one fails. Moved on by the workers under the pipeline's lock, or before
    // a worker has the item.
    std::atomic<size_t> at{0};
    std::atomic<DeliveryStage> stage{DeliveryStage::Queued};
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> consumed{0};
    std::atomic<bool> unpacking{false};
    // An earlier item with one of the same compressed copies, which must be
    // through before this one may fetch.
    Item* after = nullptr;
    // The latest earlier item of the same content: once it is in place, this
    // one is made from it on the player's disk, fetched only if that fails.
    Item* sameContent = nullptr;
    // Under the pipeline's lock, set with the stage that ends the item.
    std::optional<Failure> failure;
    std::unique_ptr<platform::ReplacementFile> unpacked;
    std::string digest; // the verified content's, as the check judges it
    // Bytes the partial file held when the source was first fetched: a copy
    // that came (in part) from an earlier try is fetched once more, whole,
    // when it turns out wrong.
    int64_t heldAtStart = -1;
    bool fetchedAgain = false;
    // Parts: what the client's file holds and what was fetched, once the
    // description has come.
    std::shared_ptr<const PartsPlan> parts;

    const DeliverySource& Source() const { return order.sources[at]; }
    bool HasNext() const { return at + 1 < order.sources.size(); }
    // The source failed: the next one from now on.
    bool FallBack() {
        if (!HasNext())
            return false;
        ++at;
        heldAtStart = -1;
        fetchedAgain = false;
        parts.reset();
        return true;
    }

    bool Through() const {
        const DeliveryStage s = stage;
        return s == DeliveryStage::Done || s == DeliveryStage::Failed;
    }
    // Whether what it waits for is through.
    bool Ready() const {
        return (!after || after->Through()) && (!sameContent || sameContent->Through());
    }
};

DeliveryPipeline::DeliveryPipeline(Transport& transport, Settings settings,
                                   std::vector<DeliveryOrder> orders)
    : transport_(transport), settings_(std::move(settings)), stop_(&transport.Stop()) {
    // The last item so far that fetches into each partial file, by index: an
    // item waits for the latest earlier one that shares any of its copies.
    std::map<std::string, size_t> lastWith;
    // The last so far of each content (by MD5 and SHA-256): made from it, an
    // item is made from a file fetched even when the first of them failed.
    std::map<std::pair<std::string, std::string>, size_t> lastOf;
    for (DeliveryOrder& order : orders) {
        auto item = std::make_unique<Item>(std::move(order));
        const size_t index = items_.size();
        std::optional<size_t> after;
        for (const DeliverySource& source : item->order.sources)
            for (const std::string& copy : CopiesOf(source)) {
                const auto [it, first] = lastWith.try_emplace(copy, index);
                if (!first) {
                    after = std::max(after.value_or(0), it->second);
                    it->second = index;
                }
            }
        if (after)
            item->after = items_[*after].get();
        if (!item->order.sources.empty() && item->order.destination == Destination::InPlace) {
            const ExpectedContent& content = item->order.expected;
            const auto [last, fresh] = lastOf.try_emplace({content.md5, content.sha256}, index);
            if (!fresh) {
                item->sameContent = items_[last->second].get();
                last->second = index;
            }
        }
        items_.push_back(std::move(item));
    }
    for (int i = 0; i < kConnections; ++i)
        threads_.emplace_back([this] { DownloadWorker(); });
    for (int i = 0; i < settings_.unpackers; ++i)
        threads_.emplace_back([this] { UnpackWorker(); });
}

DeliveryPipeline::~DeliveryPipeline() {
    {
        std::lock_guard lock(mutex_);
        stop_.Stop();
    }
    work_.notify_all();
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

const DeliveryOrder& DeliveryPipeline::Order(size_t index) const {
    return items_[index]->order;
}
DeliveryStage DeliveryPipeline::Stage(size_t index) const {
    return items_[index]->stage;
}
int64_t DeliveryPipeline::Expected(size_t index) const {
    const Item& item = *items_[index];
    return item.order.sources.empty() ? 0 : item.Source().Total();
}
int64_t DeliveryPipeline::Received(size_t index) const {
    return items_[index]->received;
}
int64_t DeliveryPipeline::Consumed(size_t index) const {
    return items_[index]->consumed;
}
bool DeliveryPipeline::Unpacked(size_t index) const {
    return items_[index]->unpacking;
}

std::vector<std::string> DeliveryPipeline::TakeNotes() {
    std::lock_guard lock(mutex_);
    return std::exchange(notes_, {});
}

void DeliveryPipeline::WaitForChange(int milliseconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds));
}

void DeliveryPipeline::Set(Item& item, DeliveryStage stage) {
    {
        std::lock_guard lock(mutex_);
        item.stage = stage;
    }
    changed_.notify_all();
    work_.notify_all();
}

// Taken and let go first, so that a waiter between its look at the stop
// flag and its wait cannot miss the news.
void DeliveryPipeline::Wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
    work_.notify_all();
}

// The failure goes with the stage, under the lock: whoever sees the item
// failed sees all of it. A full disk ends all fetching.
void DeliveryPipeline::Fail(Item& item, Failure failure) {
    {
        std::lock_guard lock(mutex_);
        if (failure.kind == FailureKind::DiskFull && !diskFull_)
            diskFull_ = failure;
        item.failure = std::move(failure.At(item.order.path, item.Source().url));
        item.unpacked.reset();
        item.stage = DeliveryStage::Failed;
    }
    changed_.notify_all();
    work_.notify_all();
}

// The next item to fetch: one to fetch again first, then the list's order,
// never further ahead of the run than the lookahead.
DeliveryPipeline::Item* DeliveryPipeline::NextDownload() {
    std::unique_lock lock(mutex_);
    // The same copy twice in the queue, or the same content: the second
    // waits until the first is through, while the next ones go ahead.
    auto ready = [&] {
        return std::find_if(waiting_.begin(), waiting_.end(),
                            [](const Item* w) { return w->Ready(); });
    };
    auto mayFetch = [&] {
        return nextFetch_ < items_.size() &&
               nextFetch_ < position_ + static_cast<size_t>(settings_.lookahead);
    };
    while (true) {
        work_.wait(lock, [&] {
            return stop_ || diskFull_ || !fetchAgain_.empty() || ready() != waiting_.end() ||
                   mayFetch();
        });
        if (stop_)
            return nullptr;
        if (diskFull_) {
            auto failFull = [&](Item* waiting) {
                Failure full = *diskFull_;
                full.url.clear(); // each where it failed
                waiting->failure = full.At(waiting->order.path, waiting->Source().url);
                waiting->stage = DeliveryStage::Failed;
            };
            std::for_each(fetchAgain_.begin(), fetchAgain_.end(), failFull);
            std::for_each(waiting_.begin(), waiting_.end(), failFull);
            fetchAgain_.clear();
            waiting_.clear();
            changed_.notify_all();
            return nullptr;
        }
        if (!fetchAgain_.empty()) {
            Item* item = fetchAgain_.front();
            fetchAgain_.pop_front();
            return item;
        }
        if (const auto it = ready(); it != waiting_.end()) {
            Item* item = *it;
            waiting_.erase(it);
            return item;
        }
        if (!mayFetch())
            continue;
        Item* item = items_[nextFetch_++].get();
        if (item->order.sources.empty())
            continue; // the run's to refuse
        if (!item->Ready()) {
            waiting_.push_back(item);
            continue;
        }
        return item;
    }
}

void DeliveryPipeline::DownloadWorker() {
    while (Item* item = NextDownload())
        if (!item->sameContent || !MadeFromSameContent(*item))
            Download(*item);
}

// From the file of the same content that is in place already, judged as it
// is copied as any new file is: one request for all the paths of a content.
// False when it must be fetched after all (the first failed, or what is on
// the disk is not that content any more).
bool DeliveryPipeline::MadeFromSameContent(Item& item) {
    const Item& first = *item.sameContent;
    if (first.stage != DeliveryStage::Done)
        return false;
    const DeliveryOrder& order = item.order;
    item.unpacking = true;
    Set(item, DeliveryStage::Unpacking);
    std::string why;
    try {
        platform::ForceFolders(FolderOf(order.local));
        platform::File from =
            platform::File::Open(first.order.local, platform::Access::Read, platform::Share::Read,
                                 platform::Disposition::OpenExisting);
        auto made = std::make_unique<platform::ReplacementFile>(order.local);
        ContentValidator validator = ValidatorFor(order);
        std::vector<char> buffer(1 << 20);
        while (const size_t got = from.Read(buffer.data(), buffer.size())) {
            stop_.ThrowIfStopped();
            validator.Feed(buffer.data(), got);
            made->Stream().Write(buffer.data(), got);
            item.consumed += static_cast<int64_t>(got);
        }
        // Let go before the run may replace it (the same path queued twice):
        // Windows refuses to replace a file that is open.
        from.Close();
        if (std::optional<std::string> wrong = validator.Judge()) {
            why = first.order.path + " is not the same content any more: its " + wrong->substr(4);
        } else {
            made->Seal(/*durable=*/false);
            {
                std::lock_guard lock(mutex_);
                item.unpacked = std::move(made);
                item.digest = CheckDigest(order, validator);
                item.stage = DeliveryStage::Verified;
            }
            changed_.notify_all();
            return true;
        }
    } catch (const EStopped&) {
        Wake();
        return true; // nothing more is done
    } catch (const std::exception& e) {
        why = e.what();
    }
    {
        std::lock_guard lock(mutex_);
        notes_.push_back(order.path + ": not made from " + first.order.path + " (" + why +
                         "); fetching " + item.Source().url);
        item.unpacking = false;
        item.consumed = 0;
        item.stage = DeliveryStage::Queued;
    }
    changed_.notify_all();
    return false;
}

// One copy of the item's source into its partial file, `before` bytes of
// the source's other copies ahead of it. Nothing when it is whole.
std::optional<Failure> DeliveryPipeline::Fetch(Item& item, const std::string& url,
                                               const std::vector<std::string>& mirrors,
                                               const std::string& partial, int64_t size,
                                               int64_t before) {
    const DeliveryOrder& order = item.order;
    PartialFileSink sink(partial, settings_.baseDir);
    item.received = before + sink.Held();
    FetchRequest request;
    request.file = order.path;
    request.url = url;
    request.wholeSize = size;
    // A body longer than a few times what the list announces is not the
    // file; an announced size of 0 says nothing.
    request.sizeLimit = size > 0 ? size * 4 + 1024 * 1024 : -1;
    request.mirrors = mirrors;
    request.onRetry = [&](const std::string& why) {
        std::lock_guard lock(mutex_);
        notes_.push_back(order.path + ": " + why);
    };
    return transport_.Fetch(
        request, sink, [&](int64_t held) { item.received = before + held; }, &stop_);
}

namespace {

// A part's bytes in the copy that holds the parts fetched one after the
// other: what is held of it, and where it is written.
class PartSink : public DownloadSink {
public:
    PartSink(PartialFileSink& copy, int64_t at, int64_t length)
        : copy_(copy), at_(at), length_(length) {}
    int64_t Held() override { return std::clamp<int64_t>(copy_.Held() - at_, 0, length_); }
    // A part held whole is left as it is, and so are the parts after it.
    void Begin(int64_t from) override {
        if (from < length_)
            copy_.Begin(at_ + from);
    }
    void Write(const char* data, size_t count) override { copy_.Write(data, count); }
    void End() override {}

private:
    PartialFileSink& copy_;
    int64_t at_, length_;
};

} // namespace

// The description, then what the client's file lacks of the frames. Nothing
// when they are here; a refusal (which gives way to the next form) where the
// description is none, or the parts would cost more than the next form.
std::optional<Failure> DeliveryPipeline::FetchParts(Item& item) {
    const DeliveryOrder& order = item.order;
    const DeliverySource& source = item.Source();
    auto note = [&](const std::string& why) {
        std::lock_guard lock(mutex_);
        notes_.push_back(order.path + ": " + why);
    };
    auto refused = [&](const std::string& why) {
        return MakeFailure(FailureKind::Refused, why).At(order.path, source.url);
    };
    MemorySink description;
    FetchRequest request;
    request.file = order.path;
    request.url = source.url;
    request.mirrors = source.mirrors;
    request.sizeLimit = source.size;
    request.onRetry = note;
    if (std::optional<Failure> failure = transport_.Fetch(
            request, description, [](int64_t) {}, &stop_))
        return failure;
    const std::string& bytes = description.Body();
    if (platform::Sha256Hex(bytes.data(), bytes.size()) != source.indexSha256)
        return refused("the description of its chunks is another one than the list names");
    std::optional<ChunkIndex> index;
    try {
        index = ChunkIndex::Parse(bytes);
    } catch (const EChunkIndex& e) {
        return refused(std::string("the description of its chunks does not read: ") + e.what());
    }
    auto plan = std::make_shared<PartsPlan>(PlanParts(std::move(*index), order.local, stop_));
    const int64_t moving = source.size + static_cast<int64_t>(plan->Fetched());
    if (source.ceiling > 0 && moving >= source.ceiling)
        return refused("what its file holds of it saves nothing: its parts would move " +
                       std::to_string(moving) + " bytes, the next form " +
                       std::to_string(source.ceiling));
    PartialFileSink copy(source.partial, settings_.baseDir);
    int64_t before = source.size;
    item.received = before;
    for (const PartsPlan::Range& range : plan->ranges) {
        const auto length = static_cast<int64_t>(range.length);
        PartSink sink(copy, static_cast<int64_t>(range.at), length);
        FetchRequest part;
        part.file = order.path;
        part.url = source.partsUrl;
        part.mirrors = source.partsMirrors;
        part.partFrom = static_cast<int64_t>(range.from);
        part.partLength = part.wholeSize = length;
        part.onRetry = note;
        if (std::optional<Failure> failure = transport_.Fetch(
                part, sink, [&](int64_t held) { item.received = before + held; }, &stop_))
            return failure;
        before += length;
    }
    copy.End();
    {
        std::lock_guard lock(mutex_);
        item.parts = std::move(plan);
    }
    return std::nullopt;
}

void DeliveryPipeline::Download(Item& item) {
    Set(item, DeliveryStage::Downloading);
    const DeliveryOrder& order = item.order;
    const DeliverySource& source = item.Source();
    try {
        if (item.heldAtStart < 0) {
            item.heldAtStart = 0;
            for (const std::string& copy : CopiesOf(source))
                if (const std::optional<platform::FileStamp> held = platform::StampOf(copy))
                    item.heldAtStart += held->size;
        }
        // A chain's links first, in order, then the source's own copy.
        std::optional<Failure> failure;
        int64_t before = 0;
        for (const DeliveryLink& link : source.before) {
            if ((failure = Fetch(item, link.url, link.mirrors, link.partial, link.size, before)))
                break;
            before += link.size;
        }
        if (!failure)
            failure = source.kind == SourceKind::Parts ? FetchParts(item)
                                                       : Fetch(item, source.url, source.mirrors,
                                                               source.partial, source.size, before);
        if (failure) {
            const AfterFailure next = DecideAfterFailure(
                {failure->kind, source.kind, /*unpacking=*/false, false, item.HasNext()});
            if (next.step != NextStep::NextForm) {
                Fail(item, std::move(*failure));
                return;
            }
            // Not there in this form (published before it was, say): the
            // next form, at once. The links of a chain that did come are of
            // no use without the one that did not.
            if (!source.before.empty())
                DropCopies(source);
            {
                std::lock_guard lock(mutex_);
                item.FallBack();
                notes_.push_back(order.path + ": " + failure->reason + " for " + failure->url +
                                 "; fetching " + item.Source().url);
            }
            Download(item);
            return;
        }
    } catch (const EStopped&) {
        Wake(); // what arrived stays for the next run
        return;
    } catch (const EFailure& e) {
        Fail(item, e.failure());
        return;
    } catch (const std::exception& e) {
        Fail(item, MakeFailure(FailureKind::NotWritten, e.what()));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        item.stage = DeliveryStage::Downloaded;
        downloaded_.push_back(&item);
    }
    work_.notify_all();
    changed_.notify_all();
}

DeliveryPipeline::Item* DeliveryPipeline::NextUnpack() {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [&] { return stop_ || !downloaded_.empty(); });
    if (stop_)
        return nullptr;
    Item* item = downloaded_.front();
    downloaded_.pop_front();
    return item;
}

void DeliveryPipeline::UnpackWorker() {
    while (Item* item = NextUnpack())
        Unpack(*item);
}

// Into a new file beside the client file, judged as it is written. A copy
// that turns out wrong goes; fetched in part from an earlier try, it is
// fetched once more from the start; else the next form is tried, and only
// when there is none does the item count as failed.
void DeliveryPipeline::Unpack(Item& item) {
    item.unpacking = true;
    Set(item, DeliveryStage::Unpacking);
    const std::string folder = FolderOf(TargetOf(item.order, item.Source()));
    try {
        platform::ForceFolders(folder);
    } catch (const std::exception& e) {
        Fail(item, MakeFailure(FailureKind::FolderNotMade, e.what()));
        return;
    }
    UnpackInto(item, folder);
}

void DeliveryPipeline::UnpackInto(Item& item, const std::string& folder) {
    const DeliveryOrder& order = item.order;
    const DeliverySource& source = item.Source();
    const std::string target = TargetOf(order, source);
    std::optional<Failure> failure;
    try {
        ContentValidator validator = ValidatorFor(order);
        std::unique_ptr<platform::ReplacementFile> unpacked;
        if (source.kind == SourceKind::Parts) {
            std::shared_ptr<const PartsPlan> plan;
            {
                std::lock_guard lock(mutex_);
                plan = item.parts;
            }
            unpacked = MakeFromParts(
                *plan, order.local, source.partial, target, validator,
                [&](int64_t made) { item.consumed = made; }, stop_);
        } else if (source.kind == SourceKind::Bzip2) {
            platform::File compressed = OpenCompressed(source.partial);
            unpacked = UnpackIntoReplacement(compressed, target, [&](TStream& from, TStream& into) {
                DecompressInto(from, into, validator, LimitsFor(from.GetSize(), folder),
                               [&](TCustomBZip2Stream&) {
                                   stop_.ThrowIfStopped();
                                   item.consumed = from.Position();
                               });
            });
        } else {
            ZstdUnpacking job;
            job.compressed = source.partial;
            job.target = target;
            // A chain's versions, each judged before the next starts from it,
            // and gone however the file ends.
            struct Versions {
                std::vector<std::string> files;
                ~Versions() {
                    for (const std::string& file : files)
                        platform::DeleteFileIfExists(file);
                }
            } versions;
            int64_t consumedBefore = 0;
            if (source.kind == SourceKind::Patch) {
                job.base = order.local;
                job.maxOutput = kLargestPatchedFile;
                for (const DeliveryLink& link : source.before) {
                    ContentValidator judge(link.makes, Judging::Every);
                    const ZstdUnpacking step{link.partial, job.base, link.partial + ".made",
                                             kLargestPatchedFile};
                    std::unique_ptr<platform::ReplacementFile> made =
                        UnpackZstdIntoReplacement(step, judge, [&](int64_t consumed) {
                            stop_.ThrowIfStopped();
                            item.consumed = consumedBefore + consumed;
                        });
                    if (std::optional<std::string> wrong = judge.Judge())
                        throw EFailure(MakeFailure(FailureKind::Mismatch,
                                                   "the version the patch " + link.url +
                                                       " makes: its " + wrong->substr(4)));
                    made->Commit(/*durable=*/false);
                    versions.files.push_back(step.target);
                    job.base = step.target;
                    consumedBefore += link.size;
                }
            } else {
                const std::optional<platform::FileStamp> copy = platform::StampOf(source.partial);
                job.maxOutput = LimitsFor(copy ? copy->size : 0, folder).maxOutput;
            }
            unpacked = UnpackZstdIntoReplacement(job, validator, [&](int64_t consumed) {
                stop_.ThrowIfStopped();
                item.consumed = consumedBefore + consumed;
            });
        }
        if (std::optional<std::string> wrong = validator.Judge()) {
            failure = MakeFailure(FailureKind::Mismatch,
                                  MismatchReason(order, source, *wrong, validator));
        } else {
            {
                std::lock_guard lock(mutex_);
                item.unpacked = std::move(unpacked);
                item.digest = CheckDigest(order, validator);
                item.stage = DeliveryStage::Verified;
            }
            changed_.notify_all();
            return;
        }
    } catch (const EStopped&) {
        Wake(); // the copy may well be right: it stays for the next run
        return;
    } catch (const EFailure& e) {
        failure = e.failure();
    } catch (const EInOutError& e) {
        // The compressed copy (or the file a patch starts from) could not be
        // read, or the new file not written beside the client's.
        failure = MakeFailure(FailureKind::NotWritten, e.what());
    } catch (const std::exception& e) {
        failure =
            MakeFailure(FailureKind::NotUnpacked, UnpackFailureText(e, HeadOf(source.partial)));
    }
    const AfterFailure next =
        DecideAfterFailure({failure->kind, source.kind, /*unpacking=*/true,
                            item.heldAtStart > 0 && !item.fetchedAgain, item.HasNext()});
    if (next.dropCopy)
        DropCopies(source);
    if (next.step == NextStep::Fail) {
        Fail(item, std::move(*failure));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (next.step == NextStep::FetchAgain) {
            item.fetchedAgain = true;
        } else {
            item.FallBack();
            notes_.push_back(item.order.path + ": " + KindName(source) + " " + source.url + ": " +
                             failure->reason + "; fetching " + item.Source().url);
        }
        item.unpacking = false;
        item.heldAtStart = 0;
        item.received = 0;
        item.consumed = 0;
        item.stage = DeliveryStage::Queued;
        fetchAgain_.push_front(&item);
    }
    work_.notify_all();
    changed_.notify_all();
}

std::optional<Failure> DeliveryPipeline::Deliver(size_t index) {
    Item& item = *items_[index];
    {
        std::unique_lock lock(mutex_);
        // Looked at now and then: the flag is set from anywhere, a signal
        // handler too, which cannot wake us.
        while (!stop_ && item.stage != DeliveryStage::Verified &&
               item.stage != DeliveryStage::Failed)
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        if (item.stage == DeliveryStage::Failed) {
            std::optional<Failure> failure = item.failure;
            lock.unlock();
            MoveOn(index);
            return failure;
        }
        if (item.stage != DeliveryStage::Verified)
            throw EStopped();
    }
    std::optional<Failure> failure = PutInPlace(item);
    if (failure)
        Fail(item, *failure);
    else
        Set(item, DeliveryStage::Done);
    MoveOn(index);
    return failure;
}

// On the run's thread, in the list's order: the backup, then the new file.
// The digest cache hears of it at once: the next start need not read again
// what was verified as it was written.
std::optional<Failure> DeliveryPipeline::PutInPlace(Item& item) {
    const DeliveryOrder& order = item.order;
    std::unique_ptr<platform::ReplacementFile> unpacked;
    std::string digest;
    {
        std::lock_guard lock(mutex_);
        unpacked = std::move(item.unpacked);
        digest = item.digest;
    }
    auto failure = [&](std::string reason) {
        return MakeFailure(FailureKind::NotWritten, std::move(reason))
            .At(order.path, item.Source().url);
    };
    // Judged and let go: what counts is the copy it was made from.
    if (order.destination == Destination::Judged)
        return std::nullopt;
    if (order.destination == Destination::Beside) {
        try {
            unpacked->Commit(/*durable=*/true);
        } catch (const std::exception& e) {
            return failure(e.what());
        }
        DropCopies(item.Source());
        return std::nullopt;
    }
    try {
        if (order.backup && settings_.backups) {
            if (!settings_.backups->Keep(order.path))
                return failure("the backup copy " + settings_.backups->CopyOf(order.path) +
                               " could not be written; the previous file is kept");
            written_.push_back(settings_.backups->CopyOf(order.path));
        }
        unpacked->Commit(/*durable=*/false);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    written_.push_back(order.local);
    if (settings_.cache)
        if (const std::optional<platform::FileStamp> stamp = platform::StampOf(order.local))
            settings_.cache->RememberWritten(order.path, *stamp, digest);
    DropCopies(item.Source());
    return std::nullopt;
}

std::vector<std::string> DeliveryPipeline::Written() const {
    return written_;
}

void DeliveryPipeline::Skip(size_t index) {
    MoveOn(index);
}

void DeliveryPipeline::MoveOn(size_t index) {
    {
        std::lock_guard lock(mutex_);
        position_ = std::max(position_, index + 1);
    }
    work_.notify_all();
}

} // namespace qm
