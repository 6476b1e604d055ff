// The launcher's 24-bit bitmaps, decoded from their bytes: the skins and the
// small button pictures are built into the executable, and not every
// toolkit can read a bitmap from memory.
#pragma once

#include "ui/core/Graphics.h"

#include <cstddef>
#include <cstdint>

namespace qm::ui {

// An uncompressed bitmap of 24 or 32 bits per pixel, rows bottom-up or
// top-down; nothing for anything else or for bytes that do not hold one
// whole. Opaque: the fourth byte of a 32-bit pixel is not alpha.
ImagePtr DecodeBitmap(const uint8_t* data, size_t size);

} // namespace qm::ui
