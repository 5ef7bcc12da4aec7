// Checking a splash image; see splash_file.h.
#include "tools/pack/image/resources/splash_file.h"

#include <cstring>

#include "payload/format.h"

namespace {

std::uint32_t load_u32be(const unsigned char* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

// The CRC-32 of PNG chunks (ISO 3309, reflected, 0xEDB88320).
std::uint32_t crc32(const unsigned char* bytes, std::size_t count) {
  // Bit by bit: each byte is xored into the low bits and shifted out in eight steps, and 0u - (crc
  // & 1u) is all ones only when the bit shifted out is set, so the polynomial is applied just
  // then.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace

bool check_splash_file(const std::vector<unsigned char>& file, std::uint32_t* width,
                       std::uint32_t* height, std::string* error) {
  const std::size_t signature = sizeof splash_png_signature;
  // The size limit is tested before any parsing, which bounds the work done on a large file.
  if (file.size() > splash_max_bytes) {
    *error =
        "is " + std::to_string(file.size()) + " bytes; at most " + std::to_string(splash_max_bytes);
    return false;
  }
  if (file.size() < signature || std::memcmp(file.data(), splash_png_signature, signature) != 0) {
    *error = "is not a PNG image (no PNG signature)";
    return false;
  }
  std::size_t at = signature;
  bool header = false, data = false, end = false;
  // A chunk is a 4-byte length, a 4-byte type, `length` bytes of data and a 4-byte CRC, 12 +
  // length bytes in all; the loop stops at IEND, and bytes after it are not examined.
  while (at < file.size() && !end) {
    if (file.size() - at < 12) {
      *error = "is cut short: a chunk at byte " + std::to_string(at) + " runs past the end";
      return false;
    }
    const std::uint32_t length = load_u32be(&file[at]);
    // Written as a subtraction, so a huge length cannot overflow at + 12 + length.
    if (length > file.size() - at - 12) {
      *error = "is cut short: a chunk at byte " + std::to_string(at) + " runs past the end";
      return false;
    }
    const unsigned char* type = &file[at + 4];
    const std::string name(reinterpret_cast<const char*>(type), 4);
    // The CRC covers the type and the data but not the length field.
    if (crc32(type, 4 + length) != load_u32be(&file[at + 8 + length])) {
      *error = "is damaged: the checksum of its " + name + " chunk at byte " + std::to_string(at) +
               " does not match";
      return false;
    }
    if (!header && name != "IHDR") {
      *error = "is not a PNG image (IHDR is not its first chunk)";
      return false;
    }
    if (name == "IHDR") {
      if (header || length != 13) {
        *error = "is damaged: a second or malformed IHDR chunk";
        return false;
      }
      header = true;
      *width = load_u32be(&file[at + 8]);
      *height = load_u32be(&file[at + 12]);
    }
    data = data || name == "IDAT";
    end = name == "IEND";
    at += 12 + length;
  }
  if (!end || !data) {
    *error = !data ? "is damaged: it has no image data (IDAT)" : "is cut short: no IEND chunk";
    return false;
  }
  // Example: a 0 x 16 image passes the chunk checks but is refused here with its size in the
  // message.
  if (*width == 0 || *height == 0 || *width > splash_max_side || *height > splash_max_side) {
    *error = "is " + std::to_string(*width) + " x " + std::to_string(*height) +
             " pixels; each side must be 1 to " + std::to_string(splash_max_side);
    return false;
  }
  return true;
}
