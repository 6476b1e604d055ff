// Which of the patches made to a file's new version the list announces:
// a player takes the way of the fewest bytes, so a patch that costs more
// than a way without it is one no player would fetch.
#pragma once

#include "engine/list/ListEntry.h"

#include <cstdint>
#include <vector>

namespace qm::publish {

// Whether a patch of `patch` bytes is worth its request beside the whole
// form of `whole` bytes: at most half of it.
inline bool WorthAPatch(uint64_t patch, uint64_t whole) {
    return patch * 2 <= whole;
}

// Of `made` (patches to one new version, each from another earlier version,
// the newest base first), whether each is worth announcing beside `links`
// (the patches earlier releases made, each from a version to the next one)
// and `kept` (patches to the new version announced already): only where it
// costs less than the cheapest way from its base without it, through the
// links to a newer version and that version's patch (from the newest base,
// there is none).
std::vector<bool> WorthAnnouncing(const std::vector<PatchEntry>& made,
                                  const std::vector<PatchEntry>& links,
                                  const std::vector<PatchEntry>& kept);

} // namespace qm::publish
