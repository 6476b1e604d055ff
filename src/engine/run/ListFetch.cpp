#include "engine/run/ListFetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include "common/TextToNumber.h"
#include "engine/client/KeptList.h"
#include "engine/client/Settings.h"
#include "engine/delivery/DownloadSinks.h"
#include "engine/delivery/Unpack.h"
#include "engine/delivery/ZstdUnpack.h"
#include "engine/list/ListModel.h"
#include "engine/list/ListPointer.h"
#include "engine/list/ListSignature.h"
#include "engine/list/Stream.h"
#include "engine/list/UpdateList.h"
#include "engine/run/FileOperations.h"
#include "engine/run/RunContext.h"
#include "engine/run/RunDecisions.h"
#include "platform/Signatures.h"

namespace qm {

namespace {

// A query that no cache on the way has seen, for the names whose content
// changes (the pointer, the plain list): an edge that keeps every answer
// whatever the origin says (a CDN's "cache everything") keys what it keeps
// by the whole URL, so that such a name still reaches the origin, while
// what is named by its content stays cacheable for ever. Any static server
// or bucket ignores it.
std::string UnseenQuery(const std::string& url) {
    static std::atomic<uint64_t> count{0};
    std::random_device random;
    const uint64_t token =
        (uint64_t{random()} << 32 ^ random()) ^
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
        count.fetch_add(1) * 0x9e3779b97f4a7c15ull;
    static constexpr char kHex[] = "0123456789abcdef";
    // A server's base that holds a query of its own (a script that hands out
    // the files) takes one more parameter.
    std::string query = url.find('?') == std::string::npos ? "?fresh=" : "&fresh=";
    for (int shift = 60; shift >= 0; shift -= 4)
        query += kHex[(token >> shift) & 15];
    return query;
}

// What a start tells the server's access log, beside the query above: the
// revision this client holds before it updates and the channel it follows
// (empty: the live one), so that an admin can count who has updated
// (quillmark-publish --report). Nothing in it tells one player from
// another. A channel's name is letters, digits, '-' and '_': safe in a URL
// as it stands.
std::string StartQuery(const RunInputs& inputs) {
    return "&rev=" + std::to_string(inputs.atRevision) + "&channel=" + inputs.channel;
}

// The run cannot have its list; `cleared`: the status line was cleared
// first, as it is once something came that turned out to be no list.
class ENoList : public Exception {
public:
    ENoList(const std::string& why, bool cleared) : Exception(why), cleared(cleared) {}
    ENoList(const std::string& why, bool cleared, Failure failure)
        : Exception(why), cleared(cleared), failure(std::move(failure)) {}
    bool cleared;
    // Where fetching it failed, when it did.
    std::optional<Failure> failure;
};

// One fetch of the list's road: the first run's, which the status line
// follows, or a later one during the pass, which it does not.
class ListRoad {
public:
    ListRoad(RunContext& c, bool first) : c_(c), first_(first) {}

    ListModel Obtain() {
        if (!c_.inputs.channel.empty() && !IsChannelName(c_.inputs.channel))
            throw ENoList(std::string(kChannelSetting) + " in " + kSettingsFileName + ": " +
                              ChannelNameRefusal(c_.inputs.channel),
                          false);
        std::string body;
        const std::optional<Failure> failure =
            Download(ChannelFile(c_.inputs.channel, kPointerFile), kLargestPointer, true, body,
                     first_ ? StartQuery(c_.inputs) : std::string());
        if (failure && failure->kind != FailureKind::Refused)
            throw ENoList("the list could not be fetched: " + failure->Line(), false, *failure);
        std::optional<ListPointer> pointer;
        if (!failure)
            pointer = ReadPointer(body);
        ListModel list =
            Verified(pointer ? ByPointer(*pointer) : Plain(), pointer ? &*pointer : nullptr);
        c_.pointer = std::move(pointer);
        return list;
    }

private:
    // `name` below the server's base into `body`, the file gauge counting its
    // bytes; the failure when it did not come. What follows comes from the
    // server that gave it, first.
    // `told` follows the never-seen query (a start's pointer request only:
    // a list published anew during the run is no start).
    std::optional<Failure> Download(const std::string& name, int64_t sizeLimit, bool fresh,
                                    std::string& body, const std::string& told = "") {
        FetchRequest request;
        const std::string query = fresh ? UnseenQuery(c_.UrlOf(name)) + told : std::string();
        request.file = name;
        request.url = c_.UrlOf(name) + query;
        request.mirrors = c_.MirrorsOf(name);
        for (std::string& mirror : request.mirrors)
            mirror += query;
        request.sizeLimit = sizeLimit;
        request.readSize = 1024;
        // A name whose content changes: every cache on the way is asked for
        // the origin's, and one that heeds no such asking meets a URL it
        // has never kept.
        request.fresh = fresh;
        request.onRetry = [&](const std::string& why) { c_.Tell(name + ": " + why); };
        std::string servedFrom;
        MemorySink sink;
        std::optional<Failure> failure = DownloadFile(c_, request, sink, true, &servedFrom);
        body = sink.Body();
        if (failure && !query.empty() && failure->url.ends_with(query))
            failure->url.resize(failure->url.size() - query.size()); // said as people know it
        for (size_t i = 1; !failure && i < c_.servers.size(); ++i)
            if (servedFrom == c_.servers[i] + name + query)
                std::rotate(c_.servers.begin(), c_.servers.begin() + static_cast<long>(i),
                            c_.servers.begin() + static_cast<long>(i) + 1);
        return failure;
    }

    void Cleared() {
        if (first_)
            c_.Status("");
    }

    // A server that did not answer ends the run at once; one that answered
    // with something else than the list (an error page) fails as a body that
    // is no list does: the status line is cleared first.
    std::string Plain() {
        std::string compressed;
        const std::optional<Failure> failure =
            Download(ChannelFile(c_.inputs.channel, kListFile), kLargestList, true, compressed);
        if (failure && failure->kind != FailureKind::Refused)
            throw ENoList("the list could not be fetched: " + failure->Line(), false, *failure);
        Cleared();
        if (failure)
            throw ENoList("the list could not be fetched: " + failure->Line(), true, *failure);
        try {
            TMemoryStream source(compressed.data(), static_cast<int64_t>(compressed.size()));
            TStringStream list;
            ContentValidator nothingJudged = ContentValidator::Taking(false, false);
            UnpackLimits limits;
            limits.maxOutput = kLargestList;
            UnpackStream(c_, source, list, nothingJudged, limits);
            return list.Text();
        } catch (const EStopped&) {
            throw;
        } catch (const std::exception& e) {
            c_.stop.ThrowIfStopped();
            throw ENoList("the list could not be unpacked: " +
                              UnpackFailureText(e, std::string_view(compressed).substr(0, 256)),
                          true);
        }
    }

    // The pointer the server gave, where it is one; under list keys it must
    // be signed by one of them and not older than the last signed list
    // completed. Something else at its name (a page that a host serves for
    // any name) leaves the list's own road.
    std::optional<ListPointer> ReadPointer(const std::string& body) {
        ListPointer pointer;
        try {
            pointer = ListPointer::Parse(body);
        } catch (const EListPointer& e) {
            c_.Tell(std::string(kPointerFile) + " is no pointer (" + e.what() +
                    "): fetching the whole list");
            return std::nullopt;
        }
        if (c_.listKeys.empty())
            return pointer;
        try {
            VerifyListSignature(body, c_.listKeys, "the pointer");
        } catch (const EListSignature& e) {
            throw ENoList(std::string("the list is refused: ") + e.what(), false);
        }
        if (pointer.revision < c_.inputs.signedRevision)
            throw ENoList("the list is refused: the pointer's revision " +
                              std::to_string(pointer.revision) + " is older than " +
                              std::to_string(c_.inputs.signedRevision) +
                              ", which this client completed from a signed list: an old pointer "
                              "sent again",
                          false);
        return pointer;
    }

    // The list the pointer names: the one kept from an earlier run, a patch
    // from it, the list's object, or the plain list, each taken only when its
    // content is the one named; the plain list must be.
    std::string ByPointer(const ListPointer& pointer) {
        bool damaged = false;
        std::optional<KeptList> kept = LoadKeptList(c_.baseDir, damaged);
        if (damaged)
            c_.Tell("the list kept from an earlier run was damaged on the disk: fetching it again");
        keptSha256_ = kept ? kept->sha256 : "";
        // A release fetched ahead: its list is here since it was staged.
        if (!kept || kept->sha256 != pointer.listSha256) {
            std::optional<KeptList> staged = LoadKeptList(c_.baseDir, damaged, KeptKind::Staged);
            if (staged && staged->sha256 == pointer.listSha256)
                kept = std::move(staged);
        }
        for (const ListStep& step : PlanListWays(pointer, kept ? kept->sha256 : "",
                                                 ChannelFile(c_.inputs.channel, kListFile))) {
            std::string text;
            if (step.way == ListWay::Plain) {
                text = Plain();
            } else if (step.way == ListWay::Kept) {
                text = kept->text;
            } else {
                std::string body;
                if (const std::optional<Failure> failure =
                        Download(step.name, step.size, false, body)) {
                    c_.Tell("the list's " + WayName(step.way) +
                            " could not be fetched: " + failure->Line() + "; trying another way");
                    continue;
                }
                try {
                    text = UnpackZstdInMemory(
                        body, step.way == ListWay::Patch ? kept->text : std::string(),
                        kLargestList);
                } catch (const EZstdData& e) {
                    c_.Tell("the list's " + WayName(step.way) + " " + step.name + ": " + e.what() +
                            "; trying another way");
                    continue;
                }
            }
            const std::string sha256 = platform::Sha256Hex(text.data(), text.size());
            if (sha256 == pointer.listSha256) {
                if (step.way != ListWay::Plain)
                    Cleared();
                return text;
            }
            if (step.way == ListWay::Plain)
                throw ENoList("the pointer and the list disagree: " + std::string(kPointerFile) +
                                  " names the list " + pointer.listSha256 + " of revision " +
                                  std::to_string(pointer.revision) + ", but " + kListFile +
                                  " is another one (SHA-256 " + sha256 + ")",
                              true);
            c_.Tell("the list's " + WayName(step.way) + " " + step.name +
                    " makes another list than the pointer names; trying another way");
        }
        throw ENoList("the list could not be had", true); // the plain list ends the ways
    }

    static std::string WayName(ListWay way) {
        switch (way) {
        case ListWay::Patch:
            return "patch";
        case ListWay::Object:
            return "object";
        default:
            return "copy";
        }
    }

    // Verified where there are keys: its signature, its SHA-256 fields, a
    // revision not older than the last signed one completed, and the
    // revision its pointer names. Kept for the next start once it is.
    ListModel Verified(std::string text, const ListPointer* pointer) {
        ListModel list(std::move(text));
        if (!c_.listKeys.empty()) {
            try {
                VerifyListSignature(list.Text(), c_.listKeys);
                RequireSha256Fields(list.Reader());
                const int32_t revision = list.Revision();
                if (revision < c_.inputs.signedRevision)
                    throw EListSignature(
                        "its revision " + std::to_string(revision) + " is older than " +
                        std::to_string(c_.inputs.signedRevision) +
                        ", which this client completed from a signed list: an old list sent "
                        "again");
            } catch (const EListSignature& e) {
                throw ENoList(std::string("the list is refused: ") + e.what(), false);
            }
        }
        if (pointer) {
            const int32_t revision = list.Revision();
            if (revision != pointer->revision)
                throw ENoList("the pointer and the list disagree: " + std::string(kPointerFile) +
                                  " says revision " + std::to_string(pointer->revision) +
                                  ", the list it names is revision " + std::to_string(revision),
                              false);
        }
        Keep(list.Text(), pointer);
        return list;
    }

    void Keep(const std::string& text, const ListPointer* pointer) {
        const std::string sha256 =
            pointer ? pointer->listSha256 : platform::Sha256Hex(text.data(), text.size());
        if (!keptSha256_) {
            bool damaged = false;
            const std::optional<KeptList> kept = LoadKeptList(c_.baseDir, damaged);
            keptSha256_ = kept ? kept->sha256 : "";
        }
        if (*keptSha256_ != sha256)
            KeepList(c_.baseDir, {sha256, text});
    }

    RunContext& c_;
    const bool first_;
    // The SHA-256 of the list kept from an earlier run, once looked at;
    // empty where there is none.
    std::optional<std::string> keptSha256_;
};

} // namespace

std::optional<ListModel> FetchList(RunContext& c) {
    try {
        ListModel list = ListRoad(c, true).Obtain();
        c.listSigned = !c.listKeys.empty();
        return list;
    } catch (const ENoList& e) {
        c.Tell(e.what());
        c.result.summary.stoppedBy =
            e.failure ? *e.failure : MakeFailure(FailureKind::Refused, e.what());
        c.Fail(e.cleared);
        return std::nullopt;
    }
}

std::optional<ListModel> FetchListAgain(RunContext& c) {
    try {
        return ListRoad(c, false).Obtain();
    } catch (const ENoList& e) {
        c.Tell(std::string("the list published anew could not be had: ") + e.what());
        return std::nullopt;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        c.stop.ThrowIfStopped();
        c.Tell(std::string("the list published anew is refused: ") + e.what());
        return std::nullopt;
    }
}

} // namespace qm
