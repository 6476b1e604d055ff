/*
 * Scans each row for stretches that differ from the key colour and returns them as rectangles one
 * pixel high.
 */
#include "ui/core/SkinRegion.h"

namespace qm::ui {

std::vector<Rect> RegionFromSkin(const Image& skin) {
    std::vector<Rect> runs;
    if (skin.width == 0 || skin.height == 0)
        return runs;
    const uint32_t key = skin.At(0, 0) & 0xffffff;
    for (int y = 0; y < skin.height; ++y) {
        int x = 0;
        while (x < skin.width) {
            // With K as key, the row K K A A K B gives {2, y, 2, 1} and {5, y, 1, 1}.
            while (x < skin.width && (skin.At(x, y) & 0xffffff) == key)
                ++x;
            const int start = x;
            while (x < skin.width && (skin.At(x, y) & 0xffffff) != key)
                ++x;
            if (x > start)
                runs.push_back({start, y, x - start, 1});
        }
    }
    return runs;
}

} // namespace qm::ui
