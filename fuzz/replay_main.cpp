// Runs the payload walk over files and folders of inputs, without libFuzzer: the
// seed corpus and saved regressions as a fast, deterministic test.
//
// A file whose name starts with "ok-" must walk to the terminator, one starting with
// "err-" must end in the reader's error report; other names may end either way. Any
// broken invariant aborts inside the walk.
//
//   payload_walk_replay PATH...
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/payload_walk.h"

static bool read_whole(const std::string& path, std::vector<unsigned char>* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  unsigned char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + got);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

static void collect(const std::string& path, std::vector<std::string>* files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    fprintf(stderr, "replay: cannot find %s\n", path.c_str());
    files->push_back(path);  // reported as unreadable below
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) collect(path + "/" + n, files);
}

static std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 1;
  }
  // The reader's own reports are expected here; keep them out of the test log.
  if (freopen("/dev/null", "w", stdout) == nullptr) perror("freopen /dev/null");

  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) collect(argv[i], &files);

  int failures = 0, complete = 0, stopped = 0, capped = 0, indexed = 0;
  for (const std::string& path : files) {
    std::vector<unsigned char> bytes;
    if (!read_whole(path, &bytes)) {
      fprintf(stderr, "FAIL %s: cannot read\n", path.c_str());
      failures++;
      continue;
    }
    // An exactly sized heap copy, so a read past the end is caught by the sanitizer.
    unsigned char* input = new unsigned char[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty()) memcpy(input, bytes.data(), bytes.size());
    walk_result r = walk_payload_both_ways(input, bytes.size());
    delete[] input;

    const char* outcome = r.outcome == walk_complete  ? "complete"
                          : r.outcome == walk_stopped ? "stopped"
                                                      : "capped";
    std::string name = base_name(path);
    bool want_ok = name.compare(0, 3, "ok-") == 0;
    bool want_err = name.compare(0, 4, "err-") == 0;
    bool bad = (want_ok && r.outcome != walk_complete) || (want_err && r.outcome != walk_stopped);
    fprintf(stderr, "%s %s: %s, %llu entries, %llu archive bytes%s\n", bad ? "FAIL" : "ok  ",
            name.c_str(), outcome, static_cast<unsigned long long>(r.entries),
            static_cast<unsigned long long>(r.archive_bytes),
            r.indexed ? ", the same from its frame index" : "");
    if (r.indexed) indexed++;
    if (bad) failures++;
    if (r.outcome == walk_complete) complete++;
    if (r.outcome == walk_stopped) stopped++;
    if (r.outcome == walk_capped) capped++;
  }
  fprintf(stderr,
          "%zu inputs: %d complete, %d stopped, %d capped, %d unpacked from their frame index, "
          "%d failures\n",
          files.size(), complete, stopped, capped, indexed, failures);
  // The seeds carry frame indexes: a replay where none is used has lost that walk.
  return failures == 0 && !files.empty() && indexed > 0 ? 0 : 1;
}
