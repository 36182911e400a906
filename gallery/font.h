// A 5x7 pixel font for labels drawn into images.
#pragma once

#include <string>

#include "pixels/image.h"

namespace qdhost {

// Draws `text` with its top-left corner at (x, y), each font pixel a
// scale x scale block of `color` (RGB, the first three channels). Letters,
// digits and a few signs; other characters draw as a box. Clipped.
void drawText(Image& image, int x, int y, const std::string& text, const float color[3], int scale = 1);
// Width in pixels of `text` at `scale`.
int textWidth(const std::string& text, int scale = 1);
// Whether `c` has a glyph of its own (others draw as a box).
bool hasGlyph(char c);

}  // namespace qdhost
