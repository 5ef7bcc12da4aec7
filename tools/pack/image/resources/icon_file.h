// Icon files (.ico) taken apart into the resources an executable carries: one
// RT_ICON per image and the RT_GROUP_ICON directory that names them; and the
// images of another executable's icon group, taken back out of its resources. Every count,
// offset and size in the file is checked before it is used, so a damaged or
// foreign file is refused with the reason instead of giving a broken icon.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct icon_image {
  std::uint8_t width = 0;  // 0 stands for 256
  std::uint8_t height = 0;
  std::uint8_t colors = 0;
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::vector<unsigned char> data;  // PNG or BITMAPINFOHEADER and pixels
};

// The images of an .ico file in file order; false with `error` for anything that
// is not a valid icon file: too short, not type 1 (a cursor), no images, a
// directory or an image that runs past the end, images that overlap each other
// or the directory, an image that is neither PNG nor a bitmap of the size its
// entry gives.
bool parse_icon_file(const std::vector<unsigned char>& file, std::vector<icon_image>* images,
                     std::string* error);

// RT_GROUP_ICON data for `images`, which become RT_ICON first_id, first_id + 1, ...
std::vector<unsigned char> icon_group_resource(const std::vector<icon_image>& images,
                                               std::uint16_t first_id);

// The images that an RT_GROUP_ICON names, in its order, each fetched by its
// RT_ICON id through `image_of` (false when there is no such resource). False
// with `error` for a group that is cut short or names no image, a missing
// image, and an image that is neither a PNG nor a bitmap of the size its entry
// gives (the same check as for an icon file).
bool icon_images_from_group(
    const std::vector<unsigned char>& group,
    const std::function<bool(std::uint16_t id, std::vector<unsigned char>* data)>& image_of,
    std::vector<icon_image>* images, std::string* error);
