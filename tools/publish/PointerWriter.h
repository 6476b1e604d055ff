// The list's pointer and what it names, written into OUT once the list is
// in place: the list's zstd object, patches to it from the lists the
// history keeps, and the pointer itself last, so that a launcher that reads
// the new pointer finds everything it names.
#pragma once

#include "common/StopFlag.h"
#include "tools/publish/History.h"
#include "tools/publish/Publisher.h"

#include <cstdint>
#include <set>
#include <string>

namespace qm::publish {

// The list of a release published ahead of its time, announced beside the
// released one.
struct StagedList {
    std::string text;
    int32_t rev = 0;
};

// Writes what the pointer to `listText` (of revision `rev`) names where OUT
// lacks it, then the pointer, signed with `secretKey` where there is one;
// a pointer that would read as the one in OUT is not written again. The
// patches start from the lists `history` keeps, where there is one. With
// `staged`, its list's object as well, and the pointer announces it. The
// paths in OUT the pointer names; `written` grows by what was written,
// `patches` by the list patches made.
std::set<std::string> WritePointer(const Options& options, const std::string& listText, int32_t rev,
                                   const History* history, const std::string& secretKey,
                                   const StopFlag& stop, uint64_t& written, size_t& patches,
                                   const StagedList* staged = nullptr);

} // namespace qm::publish
