// The payload in views of their own; see payload_view.h.
#include "payload/resources/payload_view.h"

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

const unsigned char* payload_view_map(const payload_view* view, uint64_t offset, uint64_t size,
                                      const void** base) {
  *base = nullptr;
  if (view->mapping == nullptr) {
    return nullptr;
  }
  const uint64_t at = view->file_offset + offset;
  const uint64_t start = at - at % view->granularity;
  void* mapped = MapViewOfFile(view->mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), static_cast<SIZE_T>(at - start + size));
  if (mapped == nullptr) {
    return nullptr;
  }
  *base = mapped;
  return static_cast<const unsigned char*>(mapped) + (at - start);
}

void payload_view_unmap(const void* base) {
  if (base != nullptr) {
    UnmapViewOfFile(base);
  }
}

bool payload_view_open(const unsigned char* resource, uint64_t size, uint64_t compare_from,
                       payload_view* view) {
  view->mapping = nullptr;
  view->file_offset = 0;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  view->granularity = info.dwAllocationGranularity;
  if (compare_from >= size || !file_offset_of(resource, size, &view->file_offset)) {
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
  view->mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);  // the mapping keeps the file
  if (view->mapping == nullptr) {
    return false;
  }
  // The file at the executable's path may have been replaced since it started:
  // its views are used only when it ends with the very bytes the image ends with
  // (the fingerprint among them, the SHA-256 of the archive).
  const void* base = nullptr;
  const unsigned char* tail = payload_view_map(view, compare_from, size - compare_from, &base);
  bool same = tail != nullptr &&
              memcmp(tail, resource + compare_from, static_cast<size_t>(size - compare_from)) == 0;
  payload_view_unmap(base);
  if (!same) {
    payload_view_close(view);
  }
  return same;
}

void payload_view_close(payload_view* view) {
  if (view->mapping != nullptr) {
    CloseHandle(view->mapping);
  }
  view->mapping = nullptr;
}
