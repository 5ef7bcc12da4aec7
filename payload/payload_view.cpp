// The payload in a view of its own; see payload_view.h.
#include "payload/payload_view.h"

#include <windows.h>
#include <string.h>

// Where the image holds `resource`: the file offset of its first byte, from the
// section that contains all of it (the resource section).
static bool file_offset_of(const unsigned char* resource, uint64_t size, uint64_t* offset) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  if (base == nullptr || resource < base) {
    return false;
  }
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  const uint64_t rva = static_cast<uint64_t>(resource - base);
  if (rva >= nt->OptionalHeader.SizeOfImage) {
    return false;  // not in the image at all
  }
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
    if (rva >= section->VirtualAddress &&
        rva - section->VirtualAddress + size <= section->SizeOfRawData) {
      *offset = rva - section->VirtualAddress + section->PointerToRawData;
      return true;
    }
  }
  return false;
}

bool payload_view_open(const unsigned char* resource, uint64_t size, uint64_t compare_from,
                       payload_view* view) {
  view->base = nullptr;
  view->resource = nullptr;
  uint64_t offset = 0;
  if (compare_from > size || !file_offset_of(resource, size, &offset)) {
    return false;
  }
  static wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  if (length == 0 || length >= 32768) {
    return false;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  if (mapping == nullptr) {
    return false;
  }
  // Views begin at a multiple of the allocation granularity.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uint64_t start = offset - offset % info.dwAllocationGranularity;
  const void* base =
      MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                    static_cast<DWORD>(start), static_cast<SIZE_T>(offset - start + size));
  // The view keeps the mapping alive.
  CloseHandle(mapping);
  if (base == nullptr) {
    return false;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(base) + (offset - start);
  // The file at the executable's path may have been replaced since it started:
  // the view is used only when it ends with the very bytes the image ends with
  // (the fingerprint among them, the SHA-256 of the archive).
  if (memcmp(bytes + compare_from, resource + compare_from,
             static_cast<size_t>(size - compare_from)) != 0 ||
      memcmp(bytes, resource, size < 64 ? static_cast<size_t>(size) : 64) != 0) {
    UnmapViewOfFile(base);
    return false;
  }
  view->base = base;
  view->resource = bytes;
  return true;
}

void payload_view_close(payload_view* view) {
  if (view->base != nullptr) {
    UnmapViewOfFile(view->base);
  }
  view->base = nullptr;
  view->resource = nullptr;
}
