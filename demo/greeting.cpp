// A plug-in library of the demo application. It lives in a subfolder of the
// packaged application (plugins\greeting.dll) and is loaded at run time by
// the main library, to show that a packaged application can carry and load
// libraries of its own from anywhere inside its unpacked folder.
#include <windows.h>

namespace {

bool append(wchar_t* buffer, int capacity, int* used, const wchar_t* text) {
  for (const wchar_t* p = text; *p; ++p) {
    // Room for this unit and the terminating zero.
    if (*used + 1 >= capacity) return false;
    buffer[(*used)++] = *p;
  }
  buffer[*used] = 0;
  return true;
}

}  // namespace

// Writes "Hello, WHO! Greetings from the plug-in." into BUFFER (CAPACITY
// units, terminator included). Returns the number of units written, or -1
// when the text does not fit; the caller then gets no partial text.
extern "C" __declspec(dllexport) int make_greeting(const wchar_t* who, wchar_t* buffer,
                                                   int capacity) {
  if (buffer == NULL || capacity <= 0) return -1;
  int used = 0;
  buffer[0] = 0;
  if (!append(buffer, capacity, &used, L"Hello, ") ||
      !append(buffer, capacity, &used, who ? who : L"world") ||
      !append(buffer, capacity, &used, L"! Greetings from the plug-in.")) {
    buffer[0] = 0;
    return -1;
  }
  return used;
}
