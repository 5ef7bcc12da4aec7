// Entry point of runner.exe; everything else lives in runner_cli.cpp so the
// tests can call it in-process.
#include "runner_cli.h"

int wmain(int argc, wchar_t** argv) {
  return kaprix_runner::runner_main(argc, argv);
}
