// .ico layout: ICONDIR (reserved 0, type 1, count), count ICONDIRENTRY records of
// 16 bytes (width, height, colours, reserved, planes, bit count, bytes, offset),
// then the images. RT_GROUP_ICON repeats the entries with a 16-bit resource id in
// place of the 32-bit offset (14 bytes each).
#include "tools/pack/image/resources/icon_file.h"

#include "tools/pack/write/file_io.h"

#include <algorithm>
#include <cstring>

namespace {

// ICONDIR is three 16-bit fields, so entry i starts at 6 + 16 * i in a file and at 6 + 14 * i in a
// group resource.
constexpr std::size_t directory_size = 6;
constexpr std::size_t file_entry_size = 16;
constexpr std::size_t group_entry_size = 14;
const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t load_u32be(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The image's own idea of its size must match the directory's.
bool check_image(const icon_image& image, std::size_t index, std::string* error) {
  // A zero size byte in an entry means 256, so a 256x256 entry is compared against 256 in the PNG
  // or bitmap header below.
  const std::uint32_t width = image.width ? image.width : 256;
  const std::uint32_t height = image.height ? image.height : 256;
  const std::string which = "image " + std::to_string(index + 1) + " (" + std::to_string(width) +
                            "x" + std::to_string(height) + ")";
  const std::vector<unsigned char>& d = image.data;
  // 24 bytes cover the signature, the chunk length, "IHDR" and both sizes; shorter data falls
  // through to the bitmap test and fails it, since that test needs 40 bytes.
  if (d.size() >= 24 && std::memcmp(d.data(), png_signature, 8) == 0) {
    // IHDR is the first chunk: length, "IHDR", width, height (big-endian).
    if (std::memcmp(d.data() + 12, "IHDR", 4) != 0) {
      *error = which + " is a PNG without its IHDR header";
      return false;
    }
    // Example: a 32x32 entry holding a PNG whose IHDR says 48x48 is refused as "holds a PNG of
    // 48x48 pixels".
    if (load_u32be(d.data() + 16) != width || load_u32be(d.data() + 20) != height) {
      *error = which + " holds a PNG of " + std::to_string(load_u32be(d.data() + 16)) + "x" +
               std::to_string(load_u32be(d.data() + 20)) + " pixels";
      return false;
    }
    return true;
  }
  // BITMAPINFOHEADER: its size (40), width, height of image and mask together.
  if (d.size() < 40 || load_u32le(d.data()) != 40) {
    *error = which + " is neither a PNG nor a bitmap";
    return false;
  }
  const std::uint32_t bitmap_width = load_u32le(d.data() + 4);
  const std::uint32_t bitmap_height = load_u32le(d.data() + 8);
  // The bitmap height counts the colour image and the mask together, so a 32x32 entry needs width
  // 32 and height 64; the message casts to signed and halves, printing the pixel height the bitmap
  // claims.
  if (bitmap_width != width || bitmap_height != 2 * height) {
    *error = which + " holds a bitmap of " +
             std::to_string(static_cast<std::int32_t>(bitmap_width)) + "x" +
             std::to_string(static_cast<std::int32_t>(bitmap_height) / 2) + " pixels";
    return false;
  }
  return true;
}

// The fields that icon file entries and icon group entries share: size,
// colours, planes and bits per pixel in their first 8 bytes.
icon_image image_of_entry(const unsigned char* e) {
  icon_image image;
  // Byte 3 (reserved) is skipped; bytes 8 on differ between the two entry kinds (offset or id), so
  // callers read them.
  image.width = e[0];
  image.height = e[1];
  image.colors = e[2];
  image.planes = load_u16le(e + 4);
  image.bit_count = load_u16le(e + 6);
  return image;
}

}  // namespace

bool parse_icon_file(const std::vector<unsigned char>& file, std::vector<icon_image>* images,
                     std::string* error) {
  // Images are pushed one by one, so after a failure `images` still holds those accepted before
  // it; only the return value tells success.
  images->clear();
  if (file.size() < directory_size) {
    *error = "too short for an icon file (" + std::to_string(file.size()) + " bytes)";
    return false;
  }
  // Reserved must be 0 and type 1; type 2 gets the cursor message instead of the generic one.
  if (load_u16le(file.data()) != 0 || load_u16le(file.data() + 2) != 1) {
    *error = load_u16le(file.data() + 2) == 2 ? "a cursor file, not an icon file"
                                              : "not an icon file (no icon directory)";
    return false;
  }
  const std::size_t count = load_u16le(file.data() + 4);
  if (count == 0) {
    *error = "the icon file holds no images";
    return false;
  }
  // Example: a count of 3 puts the images at byte 6 + 48 = 54 or later, so a 40-byte file is
  // refused here before any entry is read.
  const std::size_t images_from = directory_size + file_entry_size * count;
  if (images_from > file.size()) {
    *error = "the icon directory names " + std::to_string(count) +
             " images, more than the file has room for";
    return false;
  }
  struct range {
    std::uint64_t start, end;
    std::size_t index;
  };
  std::vector<range> ranges;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* e = file.data() + directory_size + file_entry_size * i;
    icon_image image = image_of_entry(e);
    // Size and offset are widened to 64 bits so that offset + size below cannot wrap.
    const std::uint64_t size = load_u32le(e + 8);
    const std::uint64_t offset = load_u32le(e + 12);
    const std::string which = "icon image " + std::to_string(i + 1);
    if (size == 0) {
      *error = which + " is empty";
      return false;
    }
    // The order of tests matters: offset > file.size() is ruled out first, so file.size() - offset
    // cannot underflow; an offset below images_from would overlap the directory.
    if (offset < images_from || offset > file.size() || size > file.size() - offset) {
      *error = which + " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
               ") does not lie between the directory and the end of the file (" +
               std::to_string(file.size()) + " bytes)";
      return false;
    }
    image.data.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                      file.begin() + static_cast<std::ptrdiff_t>(offset + size));
    // The entry index travels with each range so that, after sorting, the overlap message can
    // still name images in entry order, counted from 1.
    ranges.push_back({offset, offset + size, i});
    if (!check_image(image, i, error)) {
      *error = "icon " + *error;
      return false;
    }
    images->push_back(std::move(image));
  }
  // Once sorted by start, any overlap shows between neighbours. Example: [54,100) and [90,150)
  // overlap since 90 < 100, while [54,100) and [100,150) touch and pass; two entries naming the
  // same bytes are refused.
  std::sort(ranges.begin(), ranges.end(),
            [](const range& a, const range& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].end) {
      *error = "icon images " + std::to_string(ranges[i - 1].index + 1) + " and " +
               std::to_string(ranges[i].index + 1) + " overlap";
      return false;
    }
  }
  return true;
}

std::vector<unsigned char> icon_group_resource(const std::vector<icon_image>& images,
                                               std::uint16_t first_id) {
  // The buffer starts zeroed, so the reserved word and each entry's reserved byte 3 stay zero.
  std::vector<unsigned char> out(directory_size + group_entry_size * images.size(), 0);
  store_u16le(&out[2], 1);
  store_u16le(&out[4], static_cast<std::uint32_t>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    unsigned char* e = &out[directory_size + group_entry_size * i];
    e[0] = images[i].width;
    e[1] = images[i].height;
    e[2] = images[i].colors;
    store_u16le(e + 4, images[i].planes);
    store_u16le(e + 6, images[i].bit_count);
    // The byte count sits where the file entry has it; the 16-bit id takes bytes 12-13, where the
    // file entry's 32-bit offset began.
    store_u32le(e + 8, static_cast<std::uint32_t>(images[i].data.size()));
    // Example: first_id 1 with three images gives RT_ICON ids 1, 2 and 3, the ids under which the
    // caller must store the images.
    store_u16le(e + 12, static_cast<std::uint32_t>(first_id + i));
  }
  return out;
}

bool icon_images_from_group(
    const std::vector<unsigned char>& group,
    const std::function<bool(std::uint16_t id, std::vector<unsigned char>* data)>& image_of,
    std::vector<icon_image>* images, std::string* error) {
  images->clear();
  // Only the type field is tested here; the reserved field is not, unlike in parse_icon_file.
  if (group.size() < directory_size || load_u16le(group.data() + 2) != 1) {
    *error = "the icon group is not an icon directory";
    return false;
  }
  const std::size_t count = load_u16le(group.data() + 4);
  if (count == 0) {
    *error = "the icon group names no images";
    return false;
  }
  if (directory_size + group_entry_size * count > group.size()) {
    *error = "the icon group names " + std::to_string(count) + " images, more than its " +
             std::to_string(group.size()) + " bytes have room for";
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* e = group.data() + directory_size + group_entry_size * i;
    icon_image image = image_of_entry(e);
    const std::uint16_t id = static_cast<std::uint16_t>(load_u16le(e + 12));
    // An image resource that is found but empty is reported the same way as one that is absent.
    if (!image_of(id, &image.data) || image.data.empty()) {
      *error = "image " + std::to_string(i + 1) + " of the icon group (RT_ICON " +
               std::to_string(id) + ") is missing";
      return false;
    }
    // check_image numbers the image by its position in the group, from 1, not by its RT_ICON id.
    if (!check_image(image, i, error)) {
      *error = "icon group " + *error;
      return false;
    }
    images->push_back(std::move(image));
  }
  return true;
}
