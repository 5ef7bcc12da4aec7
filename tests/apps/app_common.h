// Small pieces shared by the test programs and test main libraries: output
// of UTF-16 text as UTF-8 bytes straight to a standard handle (the console
// code page and the C runtime's text mode would otherwise change the bytes
// the tests compare), and parsing of 32-bit exit codes. Header only, so each
// DLL and program stays a single self-contained image.
#pragma once

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace app_common {

// Writes all bytes; a missing handle (desktop start) swallows them.
inline void write_bytes(HANDLE h, const char* data, size_t size) {
  if (h == NULL || h == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(h, data, chunk, &put, NULL) || put == 0) return;
    data += put;
    size -= put;
  }
}

// UTF-16 to UTF-8 by hand, so that unpaired surrogates still produce bytes
// (U+FFFD) instead of making the whole line vanish.
inline void write_wide(HANDLE h, const wchar_t* text, size_t length) {
  char buffer[4096];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned long c = static_cast<unsigned short>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
      unsigned long low = static_cast<unsigned short>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (used + 4 > sizeof buffer) {
      write_bytes(h, buffer, used);
      used = 0;
    }
    if (c < 0x80) {
      buffer[used++] = static_cast<char>(c);
    } else if (c < 0x800) {
      buffer[used++] = static_cast<char>(0xC0 | (c >> 6));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buffer[used++] = static_cast<char>(0xE0 | (c >> 12));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      buffer[used++] = static_cast<char>(0xF0 | (c >> 18));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  write_bytes(h, buffer, used);
}

inline void write_wide(HANDLE h, const wchar_t* text) {
  write_wide(h, text, wcslen(text));
}

inline void write_ascii(HANDLE h, const char* text) {
  write_bytes(h, text, strlen(text));
}

inline HANDLE out() {
  return GetStdHandle(STD_OUTPUT_HANDLE);
}
inline HANDLE err() {
  return GetStdHandle(STD_ERROR_HANDLE);
}

// Parses a full 32-bit code: decimal (0..4294967295, or -2147483648..-1 as
// the same bits), or 0x followed by 1..8 hex digits. False on anything else.
inline bool parse_u32(const wchar_t* s, unsigned long* value) {
  unsigned long long v = 0;
  bool negative = false;
  if (s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
    const wchar_t* p = s + 2;
    int digits = 0;
    for (; *p; ++p, ++digits) {
      int d;
      if (*p >= L'0' && *p <= L'9')
        d = *p - L'0';
      else if (*p >= L'a' && *p <= L'f')
        d = *p - L'a' + 10;
      else if (*p >= L'A' && *p <= L'F')
        d = *p - L'A' + 10;
      else
        return false;
      if (digits == 8) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    if (digits == 0) return false;
    *value = static_cast<unsigned long>(v);
    return true;
  }
  const wchar_t* p = s;
  if (*p == L'-') {
    negative = true;
    ++p;
  }
  if (*p == 0) return false;
  for (; *p; ++p) {
    if (*p < L'0' || *p > L'9') return false;
    v = v * 10 + static_cast<unsigned>(*p - L'0');
    if (v > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return false;
  }
  *value = static_cast<unsigned long>(negative ? (0x100000000ull - v) & 0xFFFFFFFFull : v);
  return true;
}

// If ARG starts with PREFIX, points *rest at what follows.
inline bool has_prefix(const wchar_t* arg, const wchar_t* prefix, const wchar_t** rest) {
  size_t n = wcslen(prefix);
  if (wcsncmp(arg, prefix, n) != 0) return false;
  *rest = arg + n;
  return true;
}

// The folder of the module this code is linked into (a main library finds its
// unpacked folder so), without a trailing backslash; empty when the system
// cannot say. Inline in a header, its own address lies in each module.
inline std::wstring own_directory() {
  HMODULE self = NULL;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&own_directory), &self))
    return std::wstring();
  static wchar_t path[32768];
  DWORD n = GetModuleFileNameW(self, path, 32768);
  if (n == 0 || n >= 32768) return std::wstring();
  std::wstring dir(path, n);
  size_t slash = dir.rfind(L'\\');
  return slash == std::wstring::npos ? dir : dir.substr(0, slash);
}

}  // namespace app_common
