// Access to the payload resource (and the splash image) of the launcher's own
// image.
#pragma once

#include <stdint.h>

// The resource bytes as mapped with the image (never copied, never released) and
// their count; null and 0 when the image carries no payload.
void payload_locate(const unsigned char** bytes, uint64_t* size);

// The splash image the packer added (RCDATA splash_resource_id, payload/format.h),
// as mapped with the image; null and 0 when there is none.
void splash_locate(const unsigned char** bytes, uint64_t* size);

// Returns only when the resource begins with "VYQ"; otherwise reports
// "Error, couldn't find attached data header." (a missing or too short resource
// included).
void payload_check_magic(const unsigned char* bytes, uint64_t size);
