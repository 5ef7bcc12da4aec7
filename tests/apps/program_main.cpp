// Makes a program of a test main library: the same run_code, called from the
// program's own entry with the runtime's split of its command line, so that a
// program entry is tested on the very code a library entry runs. Built with
// -municode, both as a console and as a windowed image (the runtime calls
// wmain for either).
extern "C" int run_code(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
  return run_code(argc, argv);
}
