/*
 * Decodes a bitmap held in memory into opaque 32-bit pixels, top row first. DecodeBitmap checks
 * the headers, the sides and the amount of pixel data before it allocates or reads a pixel, and
 * gives a null pointer when a check fails.
 */
#include "ui/core/BitmapFile.h"

#include <cstdlib>

namespace qm::ui {

namespace {

// Put together byte by byte, so neither alignment nor the machine's byte order matters.
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40; // BITMAPINFOHEADER; later versions are longer
constexpr uint32_t kUncompressed = 0;
// Far beyond any picture of ours; keeps width times height in range.
constexpr int64_t kLargestSide = 16384;

} // namespace

ImagePtr DecodeBitmap(const uint8_t* data, size_t size) {
    // These 54 bytes cover each header field read below.
    if (size < kFileHeader + kInfoHeader || data[0] != 'B' || data[1] != 'M')
        return nullptr;
    const uint32_t pixelsAt = U32(data + 10);
    const uint8_t* info = data + kFileHeader;
    const uint32_t infoSize = U32(info);
    const int64_t width = static_cast<int32_t>(U32(info + 4));
    const int64_t signedHeight = static_cast<int32_t>(U32(info + 8));
    const uint16_t bits = U16(info + 14);
    if (infoSize < kInfoHeader || U16(info + 12) != 1 || (bits != 24 && bits != 32) ||
        U32(info + 16) != kUncompressed)
        return nullptr;
    const int64_t height = std::llabs(signedHeight);
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
        return nullptr;
    const int64_t bytesPerPixel = bits / 8;
    // Rows are padded to four bytes: three 24-bit pixels take 9 bytes, stored as 12.
    const int64_t stride = (width * bytesPerPixel + 3) / 4 * 4;
    // The last row may lack its padding, so a 3 by 2 picture of 24 bits needs 12 + 9 = 21 bytes.
    // Testing pixelsAt first keeps the subtraction from wrapping.
    if (pixelsAt > size ||
        static_cast<int64_t>(size - pixelsAt) < stride * (height - 1) + width * bytesPerPixel)
        return nullptr;

    auto image = std::make_shared<Image>();
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->pixels.resize(static_cast<size_t>(width * height));
    const bool bottomUp = signedHeight > 0;
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = data + pixelsAt + stride * (bottomUp ? height - 1 - y : y);
        uint32_t* out = image->pixels.data() + y * width;
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * bytesPerPixel; // blue, green, red
            out[x] = 0xff000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
        }
    }
    return image;
}

} // namespace qm::ui
