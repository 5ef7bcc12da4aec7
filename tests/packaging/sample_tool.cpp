// A small console program of our own, packed as the entry of an application
// by the packaging tests (an existing program in place of a library written
// for the launcher). It carries an icon and version information, which the
// packer lends the packed executable. It prints its arguments one to a line;
// "--read=FILE" prints the first line of FILE, "--env=NAME" the variable
// NAME ("NAME=value" or "NAME unset"), "--cwd" its current folder, "--exit=N"
// (decimal or 0x hex) sets its exit code.
#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  unsigned long code = 0;
  for (int i = 0; i < argc; ++i) {
    std::wprintf(L"argv[%d]: %ls\n", i, argv[i]);
    if (std::wcsncmp(argv[i], L"--exit=", 7) == 0) code = std::wcstoul(argv[i] + 7, nullptr, 0);
    if (std::wcsncmp(argv[i], L"--env=", 6) == 0) {
      const wchar_t* value = _wgetenv(argv[i] + 6);
      if (value) {
        std::wprintf(L"%ls=%ls\n", argv[i] + 6, value);
      } else {
        std::wprintf(L"%ls unset\n", argv[i] + 6);
      }
    }
    if (std::wcscmp(argv[i], L"--cwd") == 0) {
      wchar_t folder[32768];
      std::wprintf(L"cwd: %ls\n", _wgetcwd(folder, 32768) ? folder : L"?");
    }
    if (std::wcsncmp(argv[i], L"--read=", 7) != 0) continue;
    std::FILE* file = _wfopen(argv[i] + 7, L"rb");
    char line[256] = "";
    if (!file || !std::fgets(line, sizeof line, file)) {
      std::wprintf(L"cannot read %ls\n", argv[i] + 7);
      return 3;
    }
    std::fclose(file);
    std::printf("first line: %s", line);
  }
  std::fflush(stdout);
  return static_cast<int>(code);
}
