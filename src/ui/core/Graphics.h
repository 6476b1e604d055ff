// Pixels, rectangles and the canvas that controls paint on. No toolkit here:
// a backend implements Canvas for its own drawing system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm::ui {

struct Point {
    int x = 0;
    int y = 0;
};

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int Right() const { return left + width; }
    int Bottom() const { return top + height; }
    bool Contains(Point p) const {
        return p.x >= left && p.x < Right() && p.y >= top && p.y < Bottom();
    }
    bool Empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

Rect Intersect(const Rect& a, const Rect& b);
Rect Union(const Rect& a, const Rect& b);

// An RGB colour; `FromColorValue` reads the form description's decimal colour
// value, whose lowest byte is red.
struct Color {
    uint8_t r = 0, g = 0, b = 0;
    static Color FromColorValue(uint32_t value) {
        return {static_cast<uint8_t>(value & 0xff), static_cast<uint8_t>(value >> 8 & 0xff),
                static_cast<uint8_t>(value >> 16 & 0xff)};
    }
    friend bool operator==(const Color&, const Color&) = default;
};

// Decoded pixels, row by row from the top, as 0xAARRGGBB. Immutable once
// loaded, so pictures share them.
struct Image {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
using ImagePtr = std::shared_ptr<const Image>;

struct Font {
    std::string name = "MS Sans Serif";
    int height = 11; // pixels
    bool bold = false;
};

enum class TextAlign { Left, Center };

class Canvas {
public:
    virtual ~Canvas() = default;
    // The image at its own size with its top-left corner at (x, y), blended
    // through its alpha channel, cut to the current clip.
    virtual void DrawImage(const Image& image, int x, int y) = 0;
    // The image scaled to `target`.
    virtual void DrawImageScaled(const Image& image, const Rect& target) = 0;
    virtual void FillRect(const Rect& rect, Color color) = 0;
    // UTF-8 text on one line, vertically centred in `box`, cut to the clip.
    virtual void DrawText(const std::string& text, const Rect& box, Color color, const Font& font,
                          TextAlign align) = 0;
    // How wide DrawText would make the text, in pixels.
    virtual int TextWidth(const std::string& text, const Font& font) = 0;
    // Clips are nested: each is cut to the one around it.
    virtual void PushClip(const Rect& rect) = 0;
    virtual void PopClip() = 0;
};

} // namespace qm::ui
