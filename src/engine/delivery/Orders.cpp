/*
 * Turns the plans from FormsFor into an order's sources, giving each the URLs to ask and the path
 * its partial copy is kept under. That path is built from updatesUrl, not from the server asked,
 * so a copy is found again when the servers change. The sources are then reordered by what is on
 * disk, and ceilings are set last because they depend on the final order. The place needs at least
 * one server and a non-null `forms`.
 */
#include "engine/delivery/Orders.h"

#include "engine/client/LauncherFolder.h"
#include "platform/Files.h"

#include <algorithm>

namespace qm {

namespace {

std::vector<std::string> MirrorsOf(const OrderPlace& place, const std::string& path) {
    std::vector<std::string> mirrors;
    // Starts at 1 because the first server is already the source's own url; a single server gives
    // no mirrors.
    for (size_t i = 1; i < place.servers.size(); ++i)
        mirrors.push_back(place.servers[i] + path);
    return mirrors;
}

} // namespace

DeliveryOrder OrderFor(const OrderPlace& place, const ListEntry& entry, int64_t size,
                       const std::string& found, Destination destination) {
    DeliveryOrder order;
    order.path = entry.path;
    order.destination = destination;
    const std::string& first = place.servers.front();
    for (const FormPlan& form : FormsFor(entry, size, found, *place.forms)) {
        if (destination == Destination::Judged &&
            (!form.before.empty() || form.kind == SourceKind::Parts))
            continue;
        DeliverySource source;
        source.kind = form.kind;
        source.url = first + form.name;
        source.mirrors = MirrorsOf(place, form.name);
        source.partial = PartialPath(place.baseDir, place.updatesUrl + form.copyKey, entry.md5);
        source.size = form.size;
        if (form.kind == SourceKind::Parts) {
            source.indexSha256 = form.indexSha256;
            source.partsUrl = first + form.parts;
            source.partsMirrors = MirrorsOf(place, form.parts);
        }
        for (const FormLink& link : form.before)
            source.before.push_back(
                {first + link.name, MirrorsOf(place, link.name),
                 PartialPath(place.baseDir, place.updatesUrl + link.name, entry.md5), link.size,
                 link.makes});
        order.sources.push_back(std::move(source));
    }
    // Such an order carries only its path and destination.
    if (order.sources.empty())
        return order;
    // A form whose copy is here whole (fetched ahead, or by a run that
    // ended before it was unpacked) costs nothing: it goes first.
    const auto whole =
        std::find_if(order.sources.begin(), order.sources.end(), [](const DeliverySource& source) {
            const std::optional<platform::FileStamp> held = platform::StampOf(source.partial);
            // A size of 0 was not announced and proves nothing. For parts the size is the
            // description's, and for a chain it covers the last patch alone.
            return source.kind != SourceKind::Parts && source.before.empty() && source.size > 0 &&
                   held && held->size == source.size;
        });
    // The others keep their order: parts, zstd, bzip2 with a whole zstd copy become zstd, parts,
    // bzip2, so the parts' ceiling is then bzip2's total.
    if (whole != order.sources.end())
        std::rotate(order.sources.begin(), whole, whole + 1);
    // Parts are worth it only below what the next form moves.
    for (size_t k = 0; k + 1 < order.sources.size(); ++k)
        if (order.sources[k].kind == SourceKind::Parts)
            order.sources[k].ceiling = order.sources[k + 1].Total();
    order.expected = entry.Expected(place.listSigned);
    order.checked = entry.Checked(place.listSigned);
    order.local = place.baseDir + entry.path;
    return order;
}

} // namespace qm
