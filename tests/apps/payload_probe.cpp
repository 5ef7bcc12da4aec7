// Reports the RCDATA 27 resource of its own image, found the way the launcher
// finds its payload (FindResourceA on the own image, no language given):
// "payload missing" or "payload size=N fnv=HEX first=HEX..." with up to
// 16 leading bytes. Tests use it as the base image for payload swaps: its
// resource script carries a stale non-neutral variant that a swap must
// remove, or the lookup could return the old bytes.
#include <windows.h>

#include <cstdio>

#include "app_common.h"

using namespace app_common;

int wmain() {
  HRSRC info = FindResourceA(NULL, MAKEINTRESOURCEA(27), MAKEINTRESOURCEA(10));
  if (!info) {
    write_ascii(out(), "payload missing\n");
    return 0;
  }
  HGLOBAL loaded = LoadResource(NULL, info);
  const unsigned char* bytes =
      static_cast<const unsigned char*>(loaded ? LockResource(loaded) : NULL);
  DWORD size = SizeofResource(NULL, info);
  unsigned long long hash = 14695981039346656037ULL;
  for (DWORD i = 0; bytes && i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ULL;
  }
  char text[128];
  snprintf(text, sizeof text,
           "payload size=%lu fnv=%016llx first=", static_cast<unsigned long>(size), hash);
  write_ascii(out(), text);
  for (DWORD i = 0; bytes && i < size && i < 16; ++i) {
    snprintf(text, sizeof text, "%02x", bytes[i]);
    write_ascii(out(), text);
  }
  write_ascii(out(), "\n");
  return 0;
}
