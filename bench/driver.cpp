// bench_driver: runs the benchmark programs under one Windows process, so
// every start is timed from the same place and the same clock.
//
//   bench_driver measure --work DIR --runs N --warmup W --out FILE
//                [--case KIND LABEL EXE PAYLOAD|- [--threads N]]...
//   bench_driver twenty EXE PAYLOAD WORK
//   bench_driver smoke
//
// measure: for each case with a payload, a copy of EXE with that payload as
// RCDATA 27 is made in DIR. Then W warm-up rounds and N measured rounds run
// every case once, the order rotated each round so that machine noise falls
// on all cases alike. One line per run goes to FILE: key=value pairs with the
// whole time, exit code, the parent's peak memory, and the times derived from
// what the program printed (see below). KIND is launcher (the main library is
// bench_app), baseline or phases (bench_baseline) or plain (anything else).
//
// Phases of a launcher run, all on the system clock in FILETIME ticks:
// start = just before CreateProcessW; the child's creation time (set by the
// system when the parent calls CreateProcessW, i.e. when unpacking is done);
// the moment run_code is entered; the end of the wait for the parent. So
// unpack_s = parent start to child creation, child_s = child creation to
// run_code, tail_s = run_code to the parent's end (child exit, deletion).
// For the baseline, unpack_s = its start to the end of its last write.
// KIND phases runs the baseline with --phases (its work taken apart), KIND
// files with --files (only the same files' creations, writes and deletions). Every
// other key=value the program printed (the traced launcher's stage marks, the
// floor programs' clock readings) is copied onto the run line, with start.
// --threads N after a case: its launcher unpacks with N threads (through
// KAPRIX_BENCH_THREADS, see threads_from_environment.cpp); a case without it
// unpacks as the launcher does.
// bench_app also prints the moment its process ends (detached=), so for a
// temp-mode launcher app_end_s is the run up to the end of the application's
// process: the whole run without the parent's deletion of the folder.
//
// Cache mode: KIND cache_first runs a cache-mode launcher after removing its
// product's cache folder (untimed), so every run is a first start; KIND
// cache_repeat runs it as it is (the folder is there), and KIND unpacked runs
// EXE (bench_unpacked) on that very folder and its main library, the start of
// the same application already unpacked. Every cache case runs once before
// the rounds, so that the folder exists from the start.
//
// twenty: starts twenty first starts of a cache-mode launcher at once and
// checks that all ran and that one folder remains.
//
// smoke: builds a small payload around bench_app.dll and runs every kind of
// case once (the traced launcher among them), checking that each ends with 0
// and prints what the benchmark reads.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "launcher_resource.h"
#include "payload_build.h"
#include "process.h"
#include "test_files.h"

using namespace kaprix_test;

namespace {

struct bench_case {
  std::wstring kind;
  std::wstring label;
  std::wstring exe;      // the program as given
  std::wstring payload;  // "-" for none
  std::wstring run_exe;  // what is started
  std::wstring threads;  // KAPRIX_BENCH_THREADS for its runs; empty: unset
};

unsigned long long now_ticks() {
  FILETIME t;
  GetSystemTimePreciseAsFileTime(&t);
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// key=value pairs of every line the program printed.
std::map<std::string, std::string> parse_pairs(const std::string& text) {
  std::map<std::string, std::string> pairs;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of(" \r\n", i);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(i, end - i);
    size_t eq = token.find('=');
    if (eq != std::string::npos) pairs[token.substr(0, eq)] = token.substr(eq + 1);
    i = end + 1;
  }
  return pairs;
}

#define BENCH_WIDEN2(text) L##text
#define BENCH_WIDEN(text) BENCH_WIDEN2(text)

// Where the cache-mode launcher of the benchmark keeps its application:
// %LOCALAPPDATA%\<company>\<product>.
std::wstring cache_product_folder() {
  wchar_t path[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    return L"";
  return std::wstring(path) + L"\\" + BENCH_WIDEN(BENCH_CACHE_PRODUCT);
}

// The cache folder in it: "onefile_<version>_<fingerprint>", no staging suffix.
std::wstring cache_folder() {
  std::wstring product = cache_product_folder();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((product + L"\\onefile_*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return L"";
  std::wstring found;
  do {
    std::wstring name = data.cFileName;
    // A staging folder has a third underscore: ".<id>_<time>".
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        std::count(name.begin(), name.end(), L'_') == 2)
      found = product + L"\\" + name;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

double ticks_to_seconds(const std::map<std::string, std::string>& p, const char* later,
                        unsigned long long earlier) {
  auto it = p.find(later);
  if (it == p.end()) return -1.0;
  unsigned long long v = std::strtoull(it->second.c_str(), nullptr, 10);
  return (static_cast<double>(v) - static_cast<double>(earlier)) / 1e7;
}

// One run; the result as one key=value line (without line break).
std::string run_once(const bench_case& c, int round, bool warm, bool* ok) {
  RunOptions options;
  options.application = c.run_exe;
  options.command_line = quote_argument(c.run_exe);
  if (c.kind == L"phases") options.command_line += L" --phases";
  if (c.kind == L"files") options.command_line += L" --files";
  if (c.kind == L"unpacked")
    options.command_line += L" " + quote_argument(cache_folder()) + L" app_main.dll";
  if (c.kind == L"cache_first") remove_tree(cache_product_folder());
  // The started program inherits the driver's environment.
  SetEnvironmentVariableW(L"KAPRIX_BENCH_THREADS", c.threads.empty() ? nullptr : c.threads.c_str());
  options.timeout_ms = 600000;
  RunResult r;
  unsigned long long start = now_ticks();
  bool ran = run_process(options, &r);
  unsigned long long end = start + static_cast<unsigned long long>(r.seconds * 1e7);
  *ok = ran && r.exit_code_known && r.exit_code == 0 && !r.timed_out;

  auto pairs = parse_pairs(r.out);
  char head[512];
  snprintf(head, sizeof head,
           "label=%s kind=%s round=%d warm=%d exit=%lu whole_s=%.6f parent_peak_ws=%llu "
           "parent_peak_pagefile=%llu",
           utf8(c.label).c_str(), utf8(c.kind).c_str(), round, warm ? 1 : 0,
           static_cast<unsigned long>(r.exit_code), r.seconds, r.peak_working_set, r.peak_pagefile);
  std::string line = head;
  line += " start=" + std::to_string(start);
  char extra[256];
  if (c.kind == L"launcher") {
    double unpack = ticks_to_seconds(pairs, "self_created", start);
    double child = -1, tail = -1, parent_start = ticks_to_seconds(pairs, "parent_created", start);
    if (pairs.count("called") && pairs.count("self_created")) {
      unsigned long long self = std::strtoull(pairs["self_created"].c_str(), nullptr, 10);
      unsigned long long called = std::strtoull(pairs["called"].c_str(), nullptr, 10);
      child = (static_cast<double>(called) - static_cast<double>(self)) / 1e7;
      tail = (static_cast<double>(end) - static_cast<double>(called)) / 1e7;
    } else {
      *ok = false;
    }
    snprintf(extra, sizeof extra, " unpack_s=%.6f child_s=%.6f tail_s=%.6f parent_created_s=%.6f",
             unpack, child, tail, parent_start);
    line += extra;
    for (const char* k : {"child_ws", "child_peak_ws", "child_private", "child_peak_pagefile"})
      if (pairs.count(k)) line += std::string(" ") + k + "=" + pairs[k];
    snprintf(extra, sizeof extra, " app_end_s=%.6f", ticks_to_seconds(pairs, "detached", start));
    line += extra;
  } else if (c.kind == L"cache_first" || c.kind == L"cache_repeat" || c.kind == L"unpacked") {
    double called = ticks_to_seconds(pairs, "called", start);
    if (called < 0) *ok = false;
    snprintf(extra, sizeof extra, " run_code_s=%.6f app_end_s=%.6f", called,
             ticks_to_seconds(pairs, "detached", start));
    line += extra;
  } else if (c.kind == L"baseline") {
    if (!pairs.count("unpack_s")) *ok = false;
    snprintf(extra, sizeof extra, " unpack_s=%.6f inproc_unpack_s=%s delete_s=%s bytes=%s",
             ticks_to_seconds(pairs, "written", start), pairs["unpack_s"].c_str(),
             pairs["delete_s"].c_str(), pairs["bytes"].c_str());
    line += extra;
  } else if (c.kind == L"phases") {
    if (!pairs.count("decode_fresh_s")) *ok = false;
  } else if (c.kind == L"files") {
    if (!pairs.count("files_write_s")) *ok = false;
  }
  // Whatever else the program printed (stage marks, clock readings) goes along
  // for the summary to take apart.
  for (const auto& kv : pairs)
    if (line.find(" " + kv.first + "=") == std::string::npos)
      line += " " + kv.first + "=" + kv.second;
  if (!*ok) {
    line += " failed=1";
    if (!r.error.empty()) fprintf(stderr, "bench_driver: %s\n", r.error.c_str());
    fprintf(stderr, "bench_driver: %s exit %lu\nstdout: %s\nstderr: %s\n", utf8(c.label).c_str(),
            static_cast<unsigned long>(r.exit_code), r.out.c_str(), r.err.c_str());
  }
  return line;
}

bool prepare(bench_case* c, const std::wstring& work) {
  if (c->payload == L"-") {
    c->run_exe = c->exe;
    return true;
  }
  std::string payload, error;
  if (!read_file(c->payload, &payload, &error)) {
    fprintf(stderr, "bench_driver: %s\n", error.c_str());
    return false;
  }
  c->run_exe = work + L"\\" + c->label + L".exe";
  if (!make_launcher_with_payload(c->exe, c->run_exe, payload, &error)) {
    fprintf(stderr, "bench_driver: %s: %s\n", utf8(c->label).c_str(), error.c_str());
    return false;
  }
  return true;
}

int measure(int argc, wchar_t** argv) {
  std::wstring work, out_path;
  int runs = 10, warmup = 2;
  std::vector<bench_case> cases;
  for (int i = 2; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--work" && i + 1 < argc)
      work = argv[++i];
    else if (a == L"--out" && i + 1 < argc)
      out_path = argv[++i];
    else if (a == L"--runs" && i + 1 < argc)
      runs = _wtoi(argv[++i]);
    else if (a == L"--warmup" && i + 1 < argc)
      warmup = _wtoi(argv[++i]);
    else if (a == L"--case" && i + 4 < argc) {
      cases.push_back({argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], L"", L""});
      i += 4;
    } else if (a == L"--threads" && i + 1 < argc && !cases.empty()) {
      cases.back().threads = argv[++i];
    } else {
      fprintf(stderr, "bench_driver: bad argument %s\n", utf8(a).c_str());
      return 1;
    }
  }
  if (work.empty() || out_path.empty() || cases.empty()) {
    fprintf(stderr, "bench_driver measure: --work, --out and at least one --case are needed\n");
    return 1;
  }
  CreateDirectoryW(work.c_str(), nullptr);
  for (bench_case& c : cases)
    if (!prepare(&c, work)) return 2;
  for (bench_case& c : cases) {
    if (c.kind != L"cache_first" && c.kind != L"cache_repeat") continue;
    bool ok = false;
    run_once(c, -1, true, &ok);
    if (!ok) return 2;
  }
  FILE* out = _wfopen(out_path.c_str(), L"wb");
  if (!out) {
    fprintf(stderr, "bench_driver: cannot write %s\n", utf8(out_path).c_str());
    return 2;
  }
  int failures = 0;
  for (int round = 0; round < warmup + runs; ++round) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const bench_case& c = cases[(k + round) % cases.size()];
      bool ok = false;
      std::string line = run_once(c, round - warmup, round < warmup, &ok);
      if (!ok) ++failures;
      fprintf(out, "%s\n", line.c_str());
      fflush(out);
    }
    fprintf(stderr, "bench_driver: round %d of %d done\n", round + 1, warmup + runs);
  }
  fclose(out);
  for (const bench_case& c : cases)
    if (c.run_exe != c.exe) DeleteFileW(c.run_exe.c_str());
  return failures == 0 ? 0 : 2;
}

// Twenty first starts of one cache-mode launcher at once.
int twenty(int argc, wchar_t** argv) {
  if (argc < 5) {
    fprintf(stderr, "bench_driver twenty EXE PAYLOAD WORK\n");
    return 1;
  }
  bench_case c = {L"cache_first", L"twenty", argv[2], argv[3], L"", L""};
  CreateDirectoryW(argv[4], nullptr);
  if (!prepare(&c, argv[4])) return 2;
  remove_tree(cache_product_folder());
  RunOptions options;
  options.application = c.run_exe;
  options.command_line = quote_argument(c.run_exe);
  options.timeout_ms = 600000;
  std::vector<char> ran;
  unsigned long long start = now_ticks();
  std::vector<RunResult> results = run_together(options, 20, &ran);
  double seconds = static_cast<double>(now_ticks() - start) / 1e7;
  int good = 0;
  for (size_t i = 0; i < results.size(); i++)
    if (ran[i] && results[i].exit_code_known && results[i].exit_code == 0 && !results[i].timed_out)
      good++;
  int folders = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((cache_product_folder() + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.cFileName[0] != L'.')
        folders++;
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  printf("twenty_s=%.3f ran_ok=%d folders_left=%d\n", seconds, good, folders);
  DeleteFileW(c.run_exe.c_str());
  return good == 20 && folders == 1 ? 0 : 2;
}

int smoke() {
  std::wstring bin = module_directory();
  std::wstring work = make_temp_dir(L"bench_smoke");
  std::vector<PayloadFile> files = {
      {L"app_main.dll", bin + L"\\bench\\bench_app.dll", ""},
      {L"lib\\data.bin", L"", std::string(100000, 'x')},
      {L"lib\\sub\\empty.txt", L"", ""},
  };
  std::string payload, error;
  if (!build_payload(files, PayloadBuildOptions(), &payload, &error) ||
      !write_file(work + L"\\smoke.payload", payload, &error)) {
    fprintf(stderr, "bench_driver: %s\n", error.c_str());
    return 2;
  }
  std::vector<bench_case> cases = {
      {L"launcher", L"launcher", bin + L"\\bench_launcher.exe", work + L"\\smoke.payload", L"",
       L""},
      {L"baseline", L"baseline", bin + L"\\bench_baseline.exe", work + L"\\smoke.payload", L"",
       L""},
      {L"phases", L"phases", bin + L"\\bench_baseline.exe", work + L"\\smoke.payload", L"", L""},
      {L"files", L"files", bin + L"\\bench_baseline.exe", work + L"\\smoke.payload", L"", L""},
      {L"plain", L"empty", bin + L"\\bench_empty.exe", L"-", L"", L""},
      {L"plain", L"relaunch", bin + L"\\bench_relaunch.exe", L"-", L"", L""},
      {L"cache_first", L"cache_first", bin + L"\\bench_launcher_cache.exe",
       work + L"\\smoke.payload", L"", L""},
      {L"cache_repeat", L"cache_repeat", bin + L"\\bench_launcher_cache.exe",
       work + L"\\smoke.payload", L"", L""},
      {L"unpacked", L"unpacked", bin + L"\\bench_unpacked.exe", L"-", L"", L""},
      {L"launcher", L"traced", bin + L"\\bench_launcher_traced.exe", work + L"\\smoke.payload", L"",
       L""},
  };
  // What the summary takes apart must be there: the marks of both roles, the
  // floor programs' readings.
  const std::map<std::wstring, std::vector<const char*>> expected_keys = {
      {L"traced",
       {"parent_entry=", "parent_unpacked=", "parent_cleaned=", "child_entry=", "child_named="}},
      {L"relaunch", {"relaunch_child_entry=", "relaunch_child_created=", "relaunch_parent_entry="}},
  };
  int failures = 0;
  for (bench_case& c : cases) {
    bool ok = prepare(&c, work);
    std::string line = ok ? run_once(c, 0, false, &ok) : "not prepared";
    auto keys = expected_keys.find(c.label);
    if (keys != expected_keys.end())
      for (const char* key : keys->second)
        ok = ok && line.find(std::string(" ") + key) != std::string::npos;
    printf("%s %s\n", ok ? "ok  " : "FAIL", line.c_str());
    if (!ok) ++failures;
  }
  // The indexed unpacking taken apart, with one and two threads.
  RunOptions frames;
  frames.application = bin + L"\\bench_frames.exe";
  frames.command_line = quote_argument(frames.application) + L" " +
                        quote_argument(work + L"\\smoke.payload") + L" " + quote_argument(work) +
                        L" 1 1 2";
  frames.timeout_ms = 60000;
  RunResult r;
  bool frames_ok = run_process(frames, &r) && r.exit_code_known && r.exit_code == 0 &&
                   r.out.find("frames threads=1 asked=1 decode_s=") != std::string::npos &&
                   r.out.find("frames threads=2 asked=2 decode_s=") != std::string::npos;
  printf("%s bench_frames %s", frames_ok ? "ok  " : "FAIL", r.out.c_str());
  if (!frames_ok) ++failures;
  remove_tree(work);
  remove_tree(cache_product_folder());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"measure") return measure(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"smoke") return smoke();
  if (argc >= 2 && std::wstring(argv[1]) == L"twenty") return twenty(argc, argv);
  fprintf(stderr,
          "usage: bench_driver measure --work DIR --out FILE [--runs N] [--warmup W] "
          "--case KIND LABEL EXE PAYLOAD|- ...\n       bench_driver twenty EXE PAYLOAD WORK\n"
          "       bench_driver smoke\n");
  return 1;
}
