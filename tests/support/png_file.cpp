// PNG files composed by hand; see png_file.h.
#include "png_file.h"

#include <cstddef>

namespace kaprix_test {

namespace {

// Big-endian, as PNG requires: 0x0102 gives 00 00 01 02.
std::string be32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; i++) out[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  return out;
}

// Bitwise reflected CRC-32, the checksum PNG stores after each chunk; empty input gives 0.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Adler-32, the checksum that ends a zlib stream. Reducing after each byte keeps both sums in
// range, and empty input gives 1.
uint32_t adler32(const std::string& bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char byte : bytes) {
    a = (a + byte) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

// The length counts only the data, while the CRC covers the type as well as the data.
std::string chunk(const char* type, const std::string& data) {
  std::string typed = std::string(type, 4) + data;
  return be32(static_cast<uint32_t>(data.size())) + typed + be32(crc32(typed));
}

// A zlib stream of stored blocks (at most 65,535 bytes each).
std::string stored_zlib(const std::string& raw) {
  std::string out = "\x78\x01";
  size_t at = 0;
  // The do-while always writes at least one block, so empty data gets a single final block of
  // length 0. For 70,000 bytes, the blocks are 65,535 and 4,465 bytes long.
  do {
    size_t length = raw.size() - at < 65535 ? raw.size() - at : 65535;
    bool last = at + length == raw.size();
    // The first byte is 1 only on the last block. LEN and its one's complement follow, each low
    // byte first.
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xFF);
    out += static_cast<char>((~length >> 8) & 0xFF);
    out += raw.substr(at, length);
    at += length;
  } while (at < raw.size());
  return out + be32(adler32(raw));
}

}  // namespace

std::string png_image(uint32_t width, uint32_t height,
                      const std::function<Rgba(uint32_t x, uint32_t y)>& pixel) {
  std::string header = be32(width) + be32(height);
  header += '\x08';                // bits per sample
  header += '\x06';                // colour type: RGBA
  header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
  std::string raw;
  // Each row is one filter byte plus four bytes per pixel: a 3 x 2 image makes 2 x 13 = 26 bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + 4 * static_cast<size_t>(width)));
  for (uint32_t y = 0; y < height; y++) {
    raw += '\0';  // filter: none
    for (uint32_t x = 0; x < width; x++) {
      Rgba p = pixel(x, y);
      raw += static_cast<char>(p.r);
      raw += static_cast<char>(p.g);
      raw += static_cast<char>(p.b);
      raw += static_cast<char>(p.a);
    }
  }
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", stored_zlib(raw)) + chunk("IEND", "");
}

}  // namespace kaprix_test
