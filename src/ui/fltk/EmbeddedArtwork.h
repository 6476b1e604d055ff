// The window's pictures, built into the executable from assets/window: the
// launcher is one file that a player drops into the client.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qm::ui {

// The bytes of the picture file `name` ("skin.bmp"); empty when none.
std::span<const uint8_t> EmbeddedArtwork(const std::string& name);

} // namespace qm::ui
