// Unpacking a payload of realistic shape through the whole launcher: dozens
// of files in nested folders, empty files, files around the 32 KiB write
// chunk and files of tens of megabytes, about 60 MB in all. The application
// lists what it finds in its folder (name, size, hash) and the test compares
// that with what went into the payload, byte for byte. And the deepest name
// the format allows, which is made and removed again.
//
// A disabled measurement in the same program reports unpack throughput:
//   launcher_unpack_e2e_test --gtest_also_run_disabled_tests --gtest_filter=*Throughput*
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_common.h"
#include "raw_payload.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

// Deterministic bytes of three kinds, so the compressor meets text, noise
// and long runs, as in a real application folder.
uint64_t next_random(uint64_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return *state;
}

std::string noise(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = next_random(&state);
    for (size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<char>(v >> (8 * j));
  }
  return bytes;
}

std::string text(size_t size, uint64_t seed) {
  static const char* words[] = {"module ", "import ", "widget ", "0x1F ",   "return\r\n",
                                "def ",    "class ",  "(self) ", "plugin ", "\t"};
  std::string bytes;
  bytes.reserve(size);
  uint64_t state = seed + 7;
  while (bytes.size() < size) bytes += words[next_random(&state) % 10];
  bytes.resize(size);
  return bytes;
}

std::string runs(size_t size, uint64_t seed) {
  std::string bytes;
  bytes.reserve(size);
  uint64_t state = seed + 3;
  while (bytes.size() < size) {
    size_t n = 1 + next_random(&state) % 70000;
    if (next_random(&state) % 2)
      bytes += noise(n, next_random(&state));
    else
      bytes.append(n, static_cast<char>(next_random(&state)));
  }
  bytes.resize(size);
  return bytes;
}

std::vector<File> realistic_files(const std::string& main_library) {
  std::vector<File> files = {{L"app_echo.dll", main_library}};
  files.push_back({L"runtime\\core.bin", noise(20u << 20, 1)});
  files.push_back({L"runtime\\lib\\library.zip", text(20u << 20, 2)});
  files.push_back({L"toolkit\\plugins\\platforms\\big.dll", runs(16u << 20, 3)});
  // Around the write chunk of 32,768 bytes and the decoder's 128 KiB window.
  const size_t edges[] = {1, 32767, 32768, 32769, 65536, 131071, 131072, 131073};
  for (size_t i = 0; i < sizeof edges / sizeof edges[0]; ++i)
    files.push_back(
        {L"edges\\size_" + std::to_wstring(edges[i]) + L".bin", noise(edges[i], 100 + i)});
  for (int i = 0; i < 40; ++i) {
    std::wstring folder = L"runtime\\lib\\pkg" + std::to_wstring(i % 7) + (i % 3 ? L"\\sub" : L"");
    size_t size = static_cast<size_t>((i * 7919) % 90000);
    files.push_back(
        {folder + L"\\mod" + std::to_wstring(i) + L".pyc", i % 2 ? text(size, i) : noise(size, i)});
  }
  for (int i = 0; i < 6; ++i)
    files.push_back({L"empty\\level" + std::to_wstring(i) + L"\\marker.typed", ""});
  files.push_back({L"toolkit\\translations\\\x00E9t\x00E9.qm", text(5000, 9)});
  files.push_back({L"empty.txt", ""});
  return files;
}

class Unpack : public LauncherTest {};

}  // namespace

TEST_F(Unpack, RealisticPayloadArrivesByteForByte) {
  std::vector<File> files = realistic_files(read_or_fail(app_path(L"app_echo.dll")));
  unsigned long long total = 0;
  std::vector<std::string> expected;
  for (const File& f : files) {
    total += f.content.size();
    expected.push_back(file_line(utf8(f.name), f.content));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(total, 55ull << 20);
  std::string payload = payload_of(files);
  std::wstring exe = make(payload);
  payload.clear();

  RunResult r = run(exe, {L"--list", L"--exit=0x1234"});
  EXPECT_EQ(r.exit_code, 0x1234u);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_starting(r.out, "FILE="), expected);
  EXPECT_TRUE(leftovers().empty());
  RecordProperty("launcher_seconds", std::to_string(r.seconds));
}

// The deepest name the format allows, 1023 units of one-letter folders (511
// levels), far beyond MAX_PATH: every folder is made, the file arrives whole,
// the run ends with the application's code and nothing is left behind.
TEST_F(Unpack, DeepestNameUnpacksAndIsRemoved) {
  std::u16string deep;
  for (int i = 0; i < 511; ++i) deep += u"a\\";
  deep += u"f";
  ASSERT_EQ(deep.size(), 1023u);
  std::string content = noise(70000, 11);
  std::string dll = read_or_fail(app_path(L"app_echo.dll"));
  std::wstring exe =
      make(raw_payload(archive_entry(u"app_echo.dll", dll) + archive_entry(deep, content)));
  RunResult r = run(exe, {L"--list", L"--exit=5"});
  EXPECT_EQ(r.exit_code, 5u);
  EXPECT_EQ(r.err, "");
  std::string name(deep.begin(), deep.end());
  EXPECT_EQ(lines_starting(r.out, "FILE="),
            (std::vector<std::string>{file_line(name, content), file_line("app_echo.dll", dll)}));
  EXPECT_TRUE(leftovers().empty());
}

// Not a test: run on purpose to measure. The whole launcher run with a
// payload of the realistic shape, minus the same run with only the main
// library, divided into the archive's size.
TEST_F(Unpack, DISABLED_Throughput) {
  std::string dll = read_or_fail(app_path(L"app_sleep.dll"));
  std::vector<File> files = realistic_files(dll);
  files[0].name = L"app_sleep.dll";
  unsigned long long content = 0;
  for (const File& f : files) content += f.content.size();
  std::string big = payload_of(files);
  std::wstring big_exe = make(big, L"big.exe");
  std::wstring small_exe = make(payload_of({{L"app_sleep.dll", dll}}), L"small.exe");
  const int rounds = 5;
  double best_big = 1e9, best_small = 1e9;
  for (int i = 0; i < rounds; ++i) {
    RunResult s = run(small_exe, {L"--ms=0"});
    RunResult b = run(big_exe, {L"--ms=0"});
    ASSERT_EQ(b.exit_code, 0u);
    if (s.seconds < best_small) best_small = s.seconds;
    if (b.seconds < best_big) best_big = b.seconds;
  }
  double unpack = best_big - best_small;
  printf(
      "payload %.1f MB, content %.1f MB; best of %d: with payload %.3f s, main library only %.3f "
      "s\n",
      big.size() / 1048576.0, content / 1048576.0, rounds, best_big, best_small);
  printf("unpack: %.3f s = %.1f MB/s of archive, %.1f MB/s of content\n", unpack,
         big.size() / 1048576.0 / unpack, content / 1048576.0 / unpack);
}
