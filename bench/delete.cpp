// Deletion benchmark: the launcher's link-safe walk against the shell's
// recursive delete (SHFileOperationW, FO_DELETE, the flags the launcher used
// before), on copies of one folder tree. Each round copies the tree twice
// (untimed), then deletes one copy each way, the order alternating from round
// to round. Prints one line per deletion and a summary line:
//
//   bench_delete round=N method=walk|shell seconds=S gone=0|1
//   bench_delete_summary walk_median_s=... shell_median_s=... walk_min_s=...
//
// usage: bench_delete --source DIR --work DIR [--rounds N] [--warmup N]
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "unpack/remove_tree.h"

namespace {

// Makes `to` and copies everything under `from` into it, folders by recursion; it keeps going
// after a failed entry and returns false if any entry failed, or if `to` already exists or `from`
// cannot be listed.
bool copy_tree(const std::wstring& from, const std::wstring& to) {
  if (!CreateDirectoryW(to.c_str(), nullptr)) return false;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    std::wstring name = data.cFileName;
    // In a do-while loop, `continue` jumps to the condition, so FindNextFileW still moves past the
    // dot entries.
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ok = copy_tree(from + L"\\" + name, to + L"\\" + name) && ok;
    else
      ok = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), TRUE) && ok;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return ok;
}

// SHFileOperationW takes pFrom as a list ended by two zeros, hence the two pushes after the path;
// its result is not read, since the caller checks with GetFileAttributesW whether the folder is
// gone.
void shell_delete(const std::wstring& root) {
  std::vector<wchar_t> from(root.begin(), root.end());
  from.push_back(0);
  from.push_back(0);
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.data();
  op.pTo = L"";
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  op.lpszProgressTitle = L"";
  SHFileOperationW(&op);
}

void walk_delete(const std::wstring& root) {
  tree_removal removal;
  remove_tree(root.c_str(), 0, &removal);
}

// Averages the two middle values when the count is even, e.g. {3,1,4,2} sorts to {1,2,3,4} and
// gives (2+3)/2 = 2.5; an empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring source, work;
  int rounds = 10, warmup = 2;
  // Options come in pairs of name and value; a last word without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (wcscmp(argv[i], L"--source") == 0) source = argv[i + 1];
    if (wcscmp(argv[i], L"--work") == 0) work = argv[i + 1];
    if (wcscmp(argv[i], L"--rounds") == 0) rounds = _wtoi(argv[i + 1]);
    if (wcscmp(argv[i], L"--warmup") == 0) warmup = _wtoi(argv[i + 1]);
  }
  if (source.empty() || work.empty() || rounds < 1 || warmup < 0) {
    fprintf(stderr, "usage: bench_delete --source DIR --work DIR [--rounds N] [--warmup N]\n");
    return 2;
  }
  // The result is not checked, so a work folder that already exists is used as it is.
  CreateDirectoryW(work.c_str(), nullptr);
  std::vector<double> walk, shell;
  for (int round = 0; round < warmup + rounds; round++) {
    for (int turn = 0; turn < 2; turn++) {
      // The order alternates: round 0 deletes with the walk first, round 1 with the shell first,
      // and so on.
      bool use_walk = (round + turn) % 2 == 0;
      // Each round and method gets its own name; a copy folder left from an earlier run makes
      // copy_tree fail and the program exit with 2.
      std::wstring copy = work + L"\\copy_" + std::to_wstring(round) + (use_walk ? L"_w" : L"_s");
      if (!copy_tree(source, copy)) {
        fprintf(stderr, "bench_delete: cannot copy %ls to %ls (%lu)\n", source.c_str(),
                copy.c_str(), GetLastError());
        return 2;
      }
      LARGE_INTEGER start;
      QueryPerformanceCounter(&start);
      if (use_walk)
        walk_delete(copy);
      else
        shell_delete(copy);
      double s = seconds_since(start);
      bool gone = GetFileAttributesW(copy.c_str()) == INVALID_FILE_ATTRIBUTES;
      // Warm-up rounds are printed but not counted; since rounds is at least 1, both lists are
      // non-empty when the summary takes their minimum and maximum.
      if (round >= warmup) (use_walk ? walk : shell).push_back(s);
      printf("bench_delete round=%d method=%s seconds=%.6f gone=%d%s\n", round,
             use_walk ? "walk" : "shell", s, gone ? 1 : 0, round < warmup ? " warmup=1" : "");
    }
  }
  printf(
      "bench_delete_summary walk_median_s=%.6f shell_median_s=%.6f walk_min_s=%.6f "
      "walk_max_s=%.6f shell_min_s=%.6f shell_max_s=%.6f rounds=%d\n",
      median(walk), median(shell), *std::min_element(walk.begin(), walk.end()),
      *std::max_element(walk.begin(), walk.end()), *std::min_element(shell.begin(), shell.end()),
      *std::max_element(shell.begin(), shell.end()), rounds);
  return 0;
}
