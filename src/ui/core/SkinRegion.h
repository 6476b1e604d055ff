// The window shape from a skin: every pixel with exactly the colour of the
// top-left pixel is cut out, anywhere in the skin.
#pragma once

#include "ui/core/Graphics.h"

#include <vector>

namespace qm::ui {

// The skin's rectangle (its own size) minus its key-coloured pixels, as
// horizontal runs, row by row.
std::vector<Rect> RegionFromSkin(const Image& skin);

} // namespace qm::ui
