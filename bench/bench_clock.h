// The clock the benchmark's in-process measurements read: the performance
// counter, in seconds. (The phases across processes use the system clock
// instead, which the launcher's marks and the driver share.)
#pragma once

#include <windows.h>

inline double seconds_since(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}
