// The packer's splash image (RCDATA splash_resource_id, a PNG), decoded by the
// system's own codecs (WIC) into a bitmap with premultiplied alpha, ready for
// a layered window. Loaded only when the window is about to show: the codecs
// (and COM under them) are libraries a launcher that shows nothing never loads.
#pragma once

#include <windows.h>

struct splash_bitmap {
  HBITMAP bitmap;  // a top-down 32-bit DIB section, premultiplied BGRA
  unsigned width;
  unsigned height;
};

// False when the image carries no splash, or it cannot be decoded (then the
// plain progress window is shown instead); *why says which, for the trace.
bool splash_image_load(splash_bitmap* splash, const char** why);
