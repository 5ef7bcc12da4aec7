// PNG files composed by hand for the tests of the splash image: 8-bit RGBA,
// the pixel data in stored (uncompressed) deflate blocks, so that the test
// knows every byte and needs no compression library. Any decoder reads them.
// No windows.h: the packer's tests on the host use them too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kaprix_test {

// One pixel: red, green, blue, alpha (not premultiplied), each 0..255.
struct Rgba {
  uint8_t r, g, b, a;
};

// A WIDTH x HEIGHT image whose pixel at (x, y) is PIXEL(x, y).
std::string png_image(uint32_t width, uint32_t height,
                      const std::function<Rgba(uint32_t x, uint32_t y)>& pixel);

}  // namespace kaprix_test
