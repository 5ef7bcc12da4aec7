// The smallest GUI-subsystem program: the cost of a bare process start and
// end, the floor under every other figure of the benchmark.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return 0;
}
