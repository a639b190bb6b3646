#pragma once
// The brand mark used as the default icon of every window: a gold "V" on a
// rounded violet square, drawn at run time so the binary carries no image file.
#include <cstdint>
#include <vector>

namespace vm::app {

// size x size pixels, RGBA, 8 bits a channel, rows top to bottom.
std::vector<std::uint8_t> brand_icon_rgba(int size);

// Sets the default icon list (32 and 128 pixels) for windows created from now on.
void install_default_window_icon();

}  // namespace vm::app
