/*
 * Makes single-colour images in memory, so that the headless windows get artwork of fixed, known
 * sizes without reading a picture file.
 */
#include "ui/HeadlessToolkit.h"

namespace qm::ui::test {

ImagePtr SolidImage(int width, int height, uint32_t argb) {
    auto image = std::make_shared<Image>();
    image->width = width;
    image->height = height;
    // Only a top byte of 0xff counts as opaque: 0xff203040 gives false here.
    image->hasAlpha = (argb >> 24) != 0xff;
    image->pixels.assign(static_cast<size_t>(width) * height, argb);
    return image;
}

ImagePtr HeadlessToolkit::LoadArtwork(const std::string& name) {
    static const std::map<std::string, std::pair<int, int>> sizes = {
        {"skin.bmp", {800, 600}},        {"options_skin.bmp", {220, 300}},
        {"play_normal.png", {77, 77}},   {"play_over.png", {77, 77}},
        {"check.png", {129, 37}},        {"check_over.png", {129, 37}},
        {"close_normal.png", {129, 37}}, {"close_over.png", {129, 37}},
        {"small_close.bmp", {20, 20}},   {"options.bmp", {52, 15}},
        {"logo.png", {406, 117}},
    };
    auto it = sizes.find(name);
    // A name outside the table gives null.
    if (it == sizes.end())
        return nullptr;
    // The copy is this call's own image, so its first pixel can be changed below before it is
    // handed out.
    auto image =
        std::make_shared<Image>(*SolidImage(it->second.first, it->second.second, 0xff203040));
    if (name.find("skin") != std::string::npos)
        image->pixels[0] = 0xffff00ff;
    return image;
}

} // namespace qm::ui::test
