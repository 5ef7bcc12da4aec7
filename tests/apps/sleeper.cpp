// A windowless program that only sleeps for the milliseconds given as its
// first argument: the process an application leaves behind, holding whatever
// handles it inherited until it ends. GUI subsystem, so starting it never
// creates a console.
#include <windows.h>

#include <cwchar>

#include "app_common.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  unsigned long ms = 0;
  if (__argc < 2 || !app_common::parse_u32(__wargv[1], &ms)) return 121;
  Sleep(ms);
  return 0;
}
