// pack-payload: builds the payload resource from an application folder, or
// lists and checks an existing payload or built launcher.
//
// Exit codes: 0 success; 1 usage error (unknown option, missing or malformed
// argument); 2 the input was refused or the work failed (bad names, missing
// main library, unreadable files, a broken payload in --list).
#include "tools/pack/cli/cli_common.h"
#include "tools/pack/read/payload_list.h"
#include "tools/pack/write/collect.h"
#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/payload_writer.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Built once at startup from the format's constants; the magic is copied with its explicit size,
// so it needs no terminating zero to appear correctly in the text.
const std::string usage_text =
    "usage: pack-payload -o OUT --main RELNAME [options] ROOTDIR\n"
    "       pack-payload --list FILE\n"
    "\n"
    "Packs every regular file below ROOTDIR into a payload for the launcher's\n"
    "RT_RCDATA " +
    std::to_string(payload_resource_id) + " resource: \"" +
    std::string(payload_magic, payload_magic_size) +
    "\", Zstandard frames holding the archive, the frame index (where each frame\n"
    "begins, so that the launcher unpacks them on several threads), the archive's\n"
    "SHA-256 in a skippable frame (the fingerprint), trailer.\n"
    "RELNAME, the main library, is written first; the other files follow sorted by\n"
    "name. Names are relative to ROOTDIR with backslashes between components.\n"
    "\n"
    "  -o, --output OUT   payload file to write (written as OUT.tmp, then renamed)\n"
    "  --main RELNAME     main library, relative to ROOTDIR ('/' or '\\')\n"
    "  --level N          Zstandard level, 1..max or negative (default 7)\n"
    "  --window-log N     window of the frames, 10..27 (default 23)\n"
    "  --frame-size N     archive bytes per frame, at least 65536 (default " +
    std::to_string(default_frame_size) +
    ")\n"
    "  --single-frame     one frame and no index; by default the first name gets a\n"
    "                     small frame of its own so the child allocates little\n"
    "  --no-checksum      leave out the frames' content checksums\n"
    "  --threads N        compression threads, 0 = none (default: one per core);\n"
    "                     the bytes are the same with any number\n"
    "  --quiet            no summary line\n"
    "  --list FILE        list and check a payload or a launcher .exe carrying one\n"
    "  --help             this text\n"
    "\n"
    "Exit codes: 0 done, 1 usage error, 2 input refused or broken, or I/O failure.\n";

// Prints the message with a pointer to --help and returns exit code 1, so every usage failure in
// the parser can end with `return usage_error(...)`.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "pack-payload: %s (see --help)\n", message.c_str());
  return 1;
}

// Checks run in this order: options first, so a bad level or frame size is a usage error (1); then
// the output's place, collection and packing, whose failures all return 2.
int run_pack(const fs::path& out, const std::string& main_text, const fs::path& root,
             const pack_options& options, bool quiet) {
  std::string error;
  if (!check_pack_options(options, &error)) return usage_error(error);
  // Refused before anything is read: the output, or its OUT.tmp, would be a regular file below
  // ROOTDIR and so a candidate for collection.
  if (lies_inside(out, root)) {
    std::fprintf(stderr, "pack-payload: output %s lies inside the folder being packed\n",
                 quoted_for_message(out.u8string()).c_str());
    return 2;
  }
  std::vector<pack_file> files;
  std::vector<std::string> warnings;
  const bool collected = collect_pack_files(root, main_text, &files, &warnings, &error);
  // Warnings are printed even when collection then fails, so the user sees them ahead of the
  // error; --quiet drops them.
  if (!quiet)
    for (const std::string& w : warnings)
      std::fprintf(stderr, "pack-payload: warning: %s\n", w.c_str());
  if (!collected) {
    std::fprintf(stderr, "pack-payload: %s\n", error.c_str());
    return 2;
  }

  pack_stats stats;
  // Only pack_payload_file is timed; collecting the files is not part of the reported seconds or
  // rate.
  const auto start = std::chrono::steady_clock::now();
  if (!pack_payload_file(out, files, options, &stats, &error)) {
    std::fprintf(stderr, "pack-payload: %s\n", error.c_str());
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Printed even with --quiet, because the user asked for threads and got none.
  if (options.threads > 0 && stats.threads_used == 0)
    std::fprintf(stderr,
                 "pack-payload: warning: this zstd library has no worker threads; "
                 "compressed on one thread\n");
  if (!quiet) {
    // Both ratios are guarded against zero: 10 MB in and 4 MB out prints 40.0%; an empty input
    // prints 0.0% instead of dividing by zero, and a zero duration prints 0.0 MB/s.
    const double in_mb = stats.content_bytes / 1e6;
    std::printf(
        "pack-payload: %s, %.1f MB in, %.1f MB out (%.1f%%), "
        "%.2f s, %.1f MB/s, %s -> %s\n",
        count_of(stats.files, "file", "files").c_str(), in_mb, stats.output_bytes / 1e6,
        stats.content_bytes ? 100.0 * stats.output_bytes / stats.content_bytes : 0.0, seconds,
        seconds > 0 ? in_mb / seconds : 0.0,
        count_of(static_cast<std::uint64_t>(stats.threads_used), "worker thread", "worker threads")
            .c_str(),
        quoted_for_message(out.u8string()).c_str());
  }
  return 0;
}

// Arguments are read left to right. A later repeat of an option overrides an earlier one, and the
// first error met ends parsing, so an error before --help wins over it.
int pack_payload_main(const std::vector<std::string>& args) {
  pack_options options;
  std::string out;
  std::string main_text;
  std::string list;
  std::vector<std::string> positional;
  bool quiet = false;
  bool have_main = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing i. It returns nullptr when the option is the last
    // argument, which each caller turns into a usage error.
    auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i].c_str() : nullptr; };
    if (a == "--help" || a == "-h") {
      std::fputs(usage_text.c_str(), stdout);
      return 0;
    } else if (a == "-o" || a == "--output") {
      const char* v = value();
      if (!v || !*v) return usage_error(a + " needs a file name");
      out = v;
    } else if (a == "--main") {
      const char* v = value();
      // Unlike -o, an empty name is accepted here; whether it names a file is left to
      // collect_pack_files.
      if (!v) return usage_error("--main needs the main library's relative name");
      main_text = v;
      have_main = true;
    } else if (a == "--level" || a == "--window-log" || a == "--threads") {
      const char* v = value();
      int n;
      if (!parse_int(v, &n)) return usage_error(a + " needs a whole number");
      // Only the sign of --threads is checked here; the ranges of level and window log are checked
      // by check_pack_options in run_pack.
      if (a == "--level")
        options.level = n;
      else if (a == "--window-log")
        options.window_log = n;
      else if (n < 0)
        return usage_error("--threads needs 0 or more");
      else
        options.threads = n;
    } else if (a == "--frame-size") {
      const char* v = value();
      char* end = nullptr;
      // strtoull would accept "-1" by negating it, so a leading '-' is refused explicitly. *end
      // catches trailing text such as "64k". The 65536 minimum is left to check_pack_options.
      const unsigned long long n = v ? std::strtoull(v, &end, 10) : 0;
      if (!v || !*v || *end || *v == '-')
        return usage_error("--frame-size needs a number of bytes");
      options.frame_size = n;
    } else if (a == "--single-frame") {
      options.single_frame = true;
    } else if (a == "--no-checksum") {
      options.checksum = false;
    } else if (a == "--quiet" || a == "-q") {
      quiet = true;
    } else if (a == "--list") {
      const char* v = value();
      if (!v || !*v) return usage_error("--list needs a file");
      list = v;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + quoted_for_message(a));
    } else {
      positional.push_back(a);
    }
  }

  // --list excludes -o, --main and a folder. Pack-only options such as --level are parsed but have
  // no effect in this mode.
  if (!list.empty()) {
    if (!out.empty() || have_main || !positional.empty())
      return usage_error("--list takes only the file to check");
    return run_list("pack-payload", fs::u8path(list), quiet);
  }
  if (out.empty()) return usage_error("no output file (-o OUT)");
  if (!have_main) return usage_error("no main library (--main RELNAME)");
  // Exactly one folder: none and two or more get different messages.
  if (positional.size() != 1)
    return usage_error(positional.empty() ? "no folder to pack" : "more than one folder to pack");
  return run_pack(fs::u8path(out), main_text, fs::u8path(positional[0]), options, quiet);
}

}  // namespace

#ifdef _WIN32
// Windows passes wide arguments; they are turned into UTF-8 here, and later into paths with
// fs::u8path, so non-ASCII names keep their characters.
int wmain(int argc, wchar_t** argv) {
  return pack_payload_main(utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  // argv[0], the program's own name, is skipped so that args holds only the options and operands.
  return pack_payload_main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
