// The payload's bytes in a view of the executable file of their own, apart from
// the image the system mapped: read through it, the payload's pages belong to the
// view and leave the process's working set when it is unmapped, instead of
// staying with the image for the whole run. Unpacked, those pages are clean and
// never needed again; without this a user's task manager shows the launcher (or,
// in cache mode, the application's own process) holding as much memory as the
// compressed application.
//
// Windows only.
#pragma once

#include <stdint.h>

struct payload_view {
  const void* base;               // what MapViewOfFile returned; null: no view
  const unsigned char* resource;  // the resource's first byte in it
};

// Maps the bytes of the resource that lies at `resource` in the own image (size
// bytes) from the executable file. False, with no view, when that cannot be done
// or the file no longer holds the same bytes at their end (the index, the
// fingerprint and the trailer: the frame index's bytes are compared from
// `compare_from` on): the caller then reads the image.
bool payload_view_open(const unsigned char* resource, uint64_t size, uint64_t compare_from,
                       payload_view* view);

// Unmaps the view: its pages leave the working set.
void payload_view_close(payload_view* view);
