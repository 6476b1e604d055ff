// The bitmap decoder on the launcher's own skin and on bytes made by hand.
#include "ui/core/BitmapFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::ui {
namespace {

// A bitmap file of `width` x `height` (negative: top-down) and `bits` per
// pixel, its pixels from `pixel(x, y)` as 0xRRGGBB.
template <typename Pixel>
std::string Bitmap(int width, int height, int bits, Pixel pixel, uint32_t compression = 0) {
    const int rows = height < 0 ? -height : height;
    // Each row is padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and become
    // 16, while at 32 bits they take 20 and stay 20.
    const int stride = (width * bits / 8 + 3) / 4 * 4;
    // The zero fill supplies the row padding, the header fields not set below and the fourth byte
    // of a 32-bit pixel.
    std::string bytes(54 + static_cast<size_t>(stride) * rows, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<uint32_t>(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A negative height is stored as its two's complement, so -3 goes in as 0xfffffffd.
    put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = static_cast<char>(bits);
    put32(30, compression);
    for (int y = 0; y < rows; ++y) {
        // A positive height stores the bottom row first: of 3 rows, y = 0 lands in file row 2.
        const int fileRow = height < 0 ? y : rows - 1 - y;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixel(x, y);
            char* at = bytes.data() + 54 + fileRow * stride + x * bits / 8;
            for (int i = 0; i < bits / 8 && i < 3; ++i) // blue, green, red
                at[i] = static_cast<char>(p >> (8 * i));
        }
    }
    return bytes;
}

ImagePtr Decode(const std::string& bytes) {
    return DecodeBitmap(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(DecodeBitmap, RowsEitherWayWithTheirPadding) {
    // Red, green and blue differ at every x, and y shifts the blue, so swapped channels or flipped
    // rows show. The largest value, 0x50a0f2, carries nothing from one channel into the next.
    auto pattern = [](int x, int y) { return static_cast<uint32_t>(0x102030 * (x + 1) + y); };
    for (int bits : {24, 32})
        for (int height : {3, -3}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, height " + std::to_string(height));
            const ImagePtr image = Decode(Bitmap(5, height, bits, pattern));
            ASSERT_TRUE(image);
            ASSERT_EQ(image->width, 5);
            ASSERT_EQ(image->height, 3);
            EXPECT_FALSE(image->hasAlpha);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    EXPECT_EQ(image->At(x, y), 0xff000000u | (pattern(x, y) & 0xffffff));
        }
}

TEST(DecodeBitmap, RefusesWhatIsNotOneWholeBitmapOfOurKind) {
    auto grey = [](int, int) { return 0x808080u; };
    // Four pixels of 3 bytes fill 12 exactly, so rows have no padding and cutting the last byte
    // loses pixel data. The whole file is 102 bytes.
    const std::string good = Bitmap(4, 4, 24, grey);
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string pixelsBeyond = good;
    // This raises the pixel offset from 54 to 127, past the end of the 102 bytes.
    pixelsBeyond[10] = 0x7f;
    const std::string cases[] = {
        "",
        good.substr(0, 53),
        good.substr(0, good.size() - 1), // the last row cut short
        badMagic,
        pixelsBeyond,
        Bitmap(4, 4, 8, grey),
        Bitmap(4, 4, 24, grey, /*compression=*/1),
        Bitmap(0, 4, 24, grey),
        Bitmap(4, 0, 24, grey),
    };
    for (const std::string& bytes : cases)
        EXPECT_FALSE(Decode(bytes)) << bytes.size() << " bytes";
    // The file keeps its 102 bytes, so the larger width claims far more pixels than it holds.
    std::string huge = good;
    huge[18] = huge[19] = huge[20] = static_cast<char>(0x7f); // width near 2^31
    EXPECT_FALSE(Decode(huge));
}

TEST(DecodeBitmap, TheLaunchersSkin) {
    const ImagePtr skin = Decode(test::ReadBytes(std::string(QM_ASSETS_DIR) + "/skin.bmp"));
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->width, 800);
    EXPECT_EQ(skin->height, 600);
    EXPECT_EQ(skin->At(0, 0), 0xffff00ffu); // the key colour, top left
    // The middle must differ from the key colour, or an image of one flat colour would pass.
    EXPECT_NE(skin->At(400, 300), 0xffff00ffu);
}

} // namespace
} // namespace qm::ui
