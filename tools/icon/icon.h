// Builds the launcher's default icon file in memory. Kept free of any
// system or image library so the host build needs nothing but the
// compiler, and so the bytes are the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Square sizes of the images in the icon, smallest first. Windows picks
// the nearest size for each display scale; 20 and 40 cover 125 % scaling.
constexpr int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};
constexpr std::size_t kIconImageCount = sizeof(kIconSizes) / sizeof(kIconSizes[0]);

// Renders the logo at `size` x `size` pixels as straight (not
// premultiplied) RGBA, rows top to bottom.
std::vector<std::uint8_t> render_logo_rgba(int size);

// Encodes one 32-bit image as the icon resource format expects it: a
// BITMAPINFOHEADER with doubled height, BGRA rows bottom to top, then the
// 1-bit AND mask (set where the pixel is fully transparent).
std::vector<std::uint8_t> encode_icon_bitmap(const std::vector<std::uint8_t>& rgba, int size);

// The whole .ico file: ICONDIR, one ICONDIRENTRY per size, the images.
std::vector<std::uint8_t> build_icon_file();
