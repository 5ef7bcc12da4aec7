// Entry of the console flavour of the launcher, for command-line tools: a
// console-subsystem program, so cmd and PowerShell wait for it and it shares
// their console (and Ctrl+C) with the application it starts. The runtime calls
// wmain for such a program; the run sequence is the same as the windowed
// launcher's, which takes its arguments from the runtime and ignores the
// entry's parameters.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show);

int wmain(int, wchar_t**) {
  return wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWDEFAULT);
}
