// The payload's bytes in views of the executable file of their own, apart from
// the image the system mapped: each frame is read through a view mapped for it
// and unmapped once it is decoded, so the payload's pages leave the process's
// working set as the unpacking goes on, instead of staying with the image for
// the whole run. Unpacked, those pages are clean and never needed again; without
// this a user's task manager shows the launcher (or, in cache mode, the
// application's own process) holding as much memory as the compressed
// application, and the parent's peak working set grows with it.
//
// Windows only.
#pragma once

#include <stdint.h>

struct payload_view {
  void* mapping;         // a file mapping of the executable (a HANDLE); null: none
  uint64_t file_offset;  // where the resource's first byte lies in the file
  uint64_t granularity;  // views begin at multiples of it
};

// Opens the executable file that holds the resource lying at `resource` in the
// own image (size bytes) for views of its own. False, with none, when that
// cannot be done or the file no longer holds the same bytes from `compare_from`
// to the end (the frame index, the fingerprint and the trailer): the caller then
// reads the image.
bool payload_view_open(const unsigned char* resource, uint64_t size, uint64_t compare_from,
                       payload_view* view);

// The resource's bytes [offset, offset + size) in a view of their own; null when
// it cannot be mapped. *base is for payload_view_unmap.
const unsigned char* payload_view_map(const payload_view* view, uint64_t offset, uint64_t size,
                                      const void** base);

// Unmaps a view: its pages leave the working set.
void payload_view_unmap(const void* base);

void payload_view_close(payload_view* view);
