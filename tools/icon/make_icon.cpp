// make-icon: writes the default launcher icon (.ico with nine 32-bit
// images) for launchers built without an icon of their own.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "icon.h"

static int usage() {
  std::fprintf(stderr, "usage: make-icon -o OUT.ico\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-o") != 0) return usage();
  const char* path = argv[2];

  std::vector<std::uint8_t> bytes = build_icon_file();
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "make-icon: cannot create %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // A short write or a failed flush on close must not leave a file that
  // looks complete to the resource compiler.
  bool ok = written == bytes.size();
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "make-icon: writing %s failed\n", path);
    std::remove(path);
    return 1;
  }
  return 0;
}
