#include "engine/run/ListFetch.h"

#include <algorithm>

#include "common/TextToNumber.h"
#include "engine/delivery/DownloadSinks.h"
#include "engine/delivery/Unpack.h"
#include "engine/list/ListSignature.h"
#include "engine/list/Stream.h"
#include "engine/list/UpdateList.h"
#include "engine/run/FileOperations.h"
#include "engine/run/RunContext.h"

namespace qm {

namespace {

const char* const kListFile = "files.lst.bz2";

// The compressed list, the file gauge counting its bytes; the failure when
// it did not come.
std::optional<Failure> Download(RunContext& c, std::string& compressed) {
    MemorySink sink;
    FetchRequest request;
    request.file = kListFile;
    request.url = c.UrlOf(kListFile);
    request.mirrors = c.MirrorsOf(kListFile);
    request.sizeLimit = kLargestList;
    request.readSize = 1024;
    // The list's name stays while its content changes: every cache on the
    // way is asked for the origin's.
    request.fresh = true;
    request.onRetry = [&](const std::string& why) { c.Tell(std::string(kListFile) + ": " + why); };
    std::string servedFrom;
    std::optional<Failure> failure = DownloadFile(c, request, sink, true, &servedFrom);
    compressed = sink.Body();
    // The files come from the server that gave the list, first.
    for (size_t i = 1; !failure && i < c.servers.size(); ++i)
        if (servedFrom == c.servers[i] + kListFile)
            std::rotate(c.servers.begin(), c.servers.begin() + static_cast<long>(i),
                        c.servers.begin() + static_cast<long>(i) + 1);
    return failure;
}

std::string Unpack(RunContext& c, const std::string& compressed) {
    TMemoryStream source(compressed.data(), static_cast<int64_t>(compressed.size()));
    TStringStream list;
    ContentValidator nothingJudged = ContentValidator::Taking(false, false);
    UnpackLimits limits;
    limits.maxOutput = kLargestList;
    UnpackStream(c, source, list, nothingJudged, limits);
    return list.Text();
}

// Raises EListSignature with the reason when the list is refused.
void Verify(RunContext& c, const std::string& text) {
    VerifyListSignature(text, c.listKeys);
    TListFile reader = TListFile::FromText(text);
    RequireSha256Fields(reader);
    const int32_t revision = StrToInt(reader.GetValue("settings", "Rev"));
    if (revision < c.inputs.signedRevision)
        throw EListSignature("its revision " + std::to_string(revision) + " is older than " +
                             std::to_string(c.inputs.signedRevision) +
                             ", which this client completed from a signed list: an old list "
                             "sent again");
}

} // namespace

// A server that did not answer ends the run at once; one that answered with
// something else than the list (an error page) fails as a body that is no
// list does: the status line is cleared first, then says "Update Failed".
std::optional<std::string> FetchList(RunContext& c) {
    auto end = [&](const std::string& why, bool shown) -> std::optional<std::string> {
        c.Tell(why);
        c.Fail(shown);
        return std::nullopt;
    };
    std::string compressed;
    const std::optional<Failure> failure = Download(c, compressed);
    if (failure && failure->kind != FailureKind::Refused)
        return end("the list could not be fetched: " + failure->Line(), false);
    c.Status("");
    if (failure)
        return end("the list could not be fetched: " + failure->Line(), true);
    std::string text;
    try {
        text = Unpack(c, compressed);
    } catch (const std::exception& e) {
        c.stop.ThrowIfStopped();
        return end("the list could not be unpacked: " +
                       UnpackFailureText(e, std::string_view(compressed).substr(0, 256)),
                   true);
    }
    if (c.listKeys.empty())
        return text;
    try {
        Verify(c, text);
    } catch (const EListSignature& e) {
        return end(std::string("the list is refused: ") + e.what(), false);
    }
    c.listSigned = true;
    return text;
}

std::optional<std::string> FetchListAgain(RunContext& c) {
    try {
        std::string compressed;
        if (std::optional<Failure> failure = Download(c, compressed)) {
            c.Tell("the list could not be fetched again: " + failure->Line());
            return std::nullopt;
        }
        std::string text = Unpack(c, compressed);
        if (!c.listKeys.empty())
            Verify(c, text);
        return text;
    } catch (const std::exception& e) {
        c.stop.ThrowIfStopped();
        c.Tell("the list published anew is refused: " + UnpackFailureText(e, {}));
        return std::nullopt;
    }
}

} // namespace qm
