// Test main of the Windows in-process tests. With "--sleep-ms=N" the binary only
// sleeps: the role tests need live processes of this same executable, and of a
// copy of it stored elsewhere.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

int main(int count, char** arguments) {
  if (count == 2 && strncmp(arguments[1], "--sleep-ms=", 11) == 0) {
    Sleep(static_cast<DWORD>(atoi(arguments[1] + 11)));
    return 0;
  }
  testing::InitGoogleTest(&count, arguments);
  return RUN_ALL_TESTS();
}
