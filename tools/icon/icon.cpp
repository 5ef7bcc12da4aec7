// Draws the default launcher logo and writes it in the .ico layout.
// The logo is a rounded square with a vertical gradient and a white arrow
// dropping into a tray ("unpack"), drawn by supersampling a few simple
// shapes, so it stays legible from 16 to 256 pixels.
#include "icon.h"

#include <cmath>

namespace {

void put_u16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, (v >> 16) & 0xFFFF);
}

// Shapes work in unit coordinates: (0,0) top left, (1,1) bottom right.
bool inside_rounded_square(double x, double y) {
  const double margin = 0.03;
  const double radius = 0.2;
  if (x < margin || y < margin || x > 1.0 - margin || y > 1.0 - margin) return false;
  // Distance to the nearest inner corner centre decides the rounded parts.
  double cx = x < margin + radius ? margin + radius
                                  : (x > 1.0 - margin - radius ? 1.0 - margin - radius : x);
  double cy = y < margin + radius ? margin + radius
                                  : (y > 1.0 - margin - radius ? 1.0 - margin - radius : y);
  double dx = x - cx;
  double dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

bool inside_triangle(double x, double y, double ax, double ay, double bx, double by, double cx,
                     double cy) {
  double d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by);
  double d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy);
  double d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay);
  bool has_neg = d1 < 0 || d2 < 0 || d3 < 0;
  bool has_pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(has_neg && has_pos);
}

bool inside_mark(double x, double y) {
  bool shaft = x >= 0.41 && x <= 0.59 && y >= 0.17 && y <= 0.50;
  bool head = inside_triangle(x, y, 0.24, 0.46, 0.76, 0.46, 0.50, 0.70);
  bool tray = x >= 0.20 && x <= 0.80 && y >= 0.75 && y <= 0.84;
  return shaft || head || tray;
}

std::uint8_t to_byte(double v) {
  if (v <= 0.0) return 0;
  if (v >= 1.0) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0));
}

}  // namespace

std::vector<std::uint8_t> render_logo_rgba(int size) {
  // 8x8 samples per pixel keep the small sizes smooth without any filter.
  const int grid = 8;
  const double top_r = 0.16, top_g = 0.55, top_b = 0.86;
  const double bottom_r = 0.07, bottom_g = 0.27, bottom_b = 0.58;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int back = 0;
      int mark = 0;
      for (int sy = 0; sy < grid; ++sy) {
        for (int sx = 0; sx < grid; ++sx) {
          double x = (px + (sx + 0.5) / grid) / size;
          double y = (py + (sy + 0.5) / grid) / size;
          if (inside_rounded_square(x, y)) {
            ++back;
            if (inside_mark(x, y)) ++mark;
          }
        }
      }
      const double samples = grid * grid;
      double t = (py + 0.5) / size;
      double br = top_r + (bottom_r - top_r) * t;
      double bg = top_g + (bottom_g - top_g) * t;
      double bb = top_b + (bottom_b - top_b) * t;
      // The mark lies inside the background, so coverage of white
      // within the covered area blends white over the gradient.
      double w = back > 0 ? static_cast<double>(mark) / back : 0.0;
      std::size_t i = (static_cast<std::size_t>(py) * size + px) * 4;
      rgba[i + 0] = to_byte(br + (1.0 - br) * w);
      rgba[i + 1] = to_byte(bg + (1.0 - bg) * w);
      rgba[i + 2] = to_byte(bb + (1.0 - bb) * w);
      rgba[i + 3] = to_byte(back / samples);
    }
  }
  return rgba;
}

std::vector<std::uint8_t> encode_icon_bitmap(const std::vector<std::uint8_t>& rgba, int size) {
  const std::uint32_t xor_bytes = static_cast<std::uint32_t>(size) * size * 4;
  // AND mask rows are padded to whole 32-bit words.
  const std::uint32_t mask_stride = ((static_cast<std::uint32_t>(size) + 31) / 32) * 4;
  const std::uint32_t mask_bytes = mask_stride * size;

  std::vector<std::uint8_t> out;
  out.reserve(40 + xor_bytes + mask_bytes);
  put_u32(out, 40);                                    // biSize
  put_u32(out, static_cast<std::uint32_t>(size));      // biWidth
  put_u32(out, static_cast<std::uint32_t>(size) * 2);  // biHeight: XOR + AND halves
  put_u16(out, 1);                                     // biPlanes
  put_u16(out, 32);                                    // biBitCount
  put_u32(out, 0);                                     // biCompression = BI_RGB
  put_u32(out, xor_bytes + mask_bytes);                // biSizeImage
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, 0);

  for (int row = size - 1; row >= 0; --row) {
    for (int x = 0; x < size; ++x) {
      std::size_t i = (static_cast<std::size_t>(row) * size + x) * 4;
      out.push_back(rgba[i + 2]);
      out.push_back(rgba[i + 1]);
      out.push_back(rgba[i + 0]);
      out.push_back(rgba[i + 3]);
    }
  }
  for (int row = size - 1; row >= 0; --row) {
    std::vector<std::uint8_t> line(mask_stride, 0);
    for (int x = 0; x < size; ++x) {
      std::size_t i = (static_cast<std::size_t>(row) * size + x) * 4;
      if (rgba[i + 3] == 0) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

std::vector<std::uint8_t> build_icon_file() {
  std::vector<std::vector<std::uint8_t>> images;
  for (int size : kIconSizes) images.push_back(encode_icon_bitmap(render_logo_rgba(size), size));

  std::vector<std::uint8_t> out;
  put_u16(out, 0);  // reserved
  put_u16(out, 1);  // type: icon
  put_u16(out, static_cast<unsigned>(kIconImageCount));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(kIconImageCount);
  for (std::size_t n = 0; n < kIconImageCount; ++n) {
    // A width or height of 256 does not fit the byte and is written as 0.
    std::uint8_t dim = static_cast<std::uint8_t>(kIconSizes[n] & 0xFF);
    out.push_back(dim);
    out.push_back(dim);
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    put_u16(out, 1);   // planes
    put_u16(out, 32);  // bits per pixel
    put_u32(out, static_cast<std::uint32_t>(images[n].size()));
    put_u32(out, offset);
    offset += static_cast<std::uint32_t>(images[n].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}
