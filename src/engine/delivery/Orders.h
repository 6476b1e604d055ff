// What the delivery is asked for, made in one place for every use: a list
// entry becomes an order with the forms it may come in, each named after
// the first server's URL whichever serves it (so that a copy is continued
// from any of them), the cheapest first; a copy that is here whole already
// goes first of all, and parts are told what the next form costs.
#pragma once

#include "engine/delivery/DeliveryPipeline.h"
#include "engine/delivery/Forms.h"
#include "engine/list/ListEntry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// Where a run's files come from and go.
struct OrderPlace {
    std::string baseDir;              // the client folder, ending with "\"
    std::string updatesUrl;           // what every copy is named after, whichever server serves it
    std::vector<std::string> servers; // each ending with "/": the first, then the mirrors
    bool listSigned = false;
    const ListForms* forms = nullptr;
};

// The order for `entry` (its compressed size `size`; `found`, the digest the
// check found the file to have, empty where it is missing), made where the
// destination says (a release fetched ahead takes neither chains nor parts:
// they are the release's run's to judge, from the file as it is then). An
// entry whose path leads outside the client gets no sources: it is never
// fetched.
DeliveryOrder OrderFor(const OrderPlace& place, const ListEntry& entry, int64_t size,
                       const std::string& found, Destination destination = Destination::InPlace);

} // namespace qm
