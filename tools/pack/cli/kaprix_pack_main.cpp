// kaprix-pack: turns an application folder into one finished executable by
// filling a prebuilt launcher, and reads such executables back (--list,
// --verify, --extract).
//
// Exit codes: 0 done; 1 --verify found damage; 2 anything refused or failed
// (a bad option or argument, a missing main library, a bad icon or version,
// unreadable files, an output that would overwrite an input).
#include "tools/pack/cli/cli_common.h"
#include "tools/pack/cli/progress_line.h"
#include "tools/pack/image/kit_launcher.h"
#include "tools/pack/image/pack_exe.h"
#include "tools/pack/image/pe/launcher_image.h"
#include "tools/pack/image/pe/main_image.h"
#include "tools/pack/image/program_look.h"
#include "tools/pack/image/run_options.h"
#include "tools/pack/read/inspect.h"
#include "tools/pack/write/collect.h"
#include "tools/pack/write/entry_name.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The prefix of every message this command prints.
const char tool[] = "kaprix-pack";

// The kit's version, from the build (the file VERSION); --version is the
// packed application's.
const char packer_version[] = KAPRIX_KIT_VERSION;

// The kit version is joined into the text at compile time, and --help prints it on standard
// output.
const char usage_text[] =
    "kaprix-pack " KAPRIX_KIT_VERSION
    ": one executable from a Windows application folder\n"
    "\n"
    "usage: kaprix-pack -o APP.exe --main RELNAME [options] APPDIR\n"
    "       kaprix-pack --list APP.exe\n"
    "       kaprix-pack --verify APP.exe\n"
    "       kaprix-pack --extract DIR APP.exe\n"
    "\n"
    "Packs every file below APPDIR into a copy of the prebuilt launcher: one\n"
    "executable that unpacks the application and runs its main file RELNAME\n"
    "(relative to APPDIR, '/' or '\\' between folders): a DLL exporting run_code,\n"
    "or a program (.exe, x64 or x86). For a program, what is not given below is\n"
    "taken from the program itself: icon, version and texts, console or windowed.\n"
    "\n"
    "  -o, --output APP.exe   executable to write (as APP.exe.tmp, then renamed)\n"
    "  --main RELNAME         the main file: a DLL exporting run_code, or a program\n"
    "  --arg TEXT             for a program: an argument put before the user's\n"
    "                         (repeatable; {APP_DIR} is the application's folder,\n"
    "                         {EXE_DIR} the executable's, {{ a brace)\n"
    "  --console              use the kit's console launcher, for command-line tools\n"
    "  --windowed             use the kit's windowed launcher (the default for a DLL)\n"
    "  --launcher STUB.exe    launcher to fill instead of the kit's\n"
    "  --kit DIR              folder of the kit's launcher.exe and launcher-console.exe\n"
    "                         (default: found beside kaprix-pack)\n"
    "  --icon app.ico         icon of the executable (default: the launcher's)\n"
    "  --company S            company name (default Tarvolin)\n"
    "  --product S            product name (default Orvantis)\n"
    "  --version A.B.C.D      file and product version (default 1.0.0.0)\n"
    "  --description S        file description (default: the product name)\n"
    "  --copyright S          legal copyright (default: the company name)\n"
    "  --mode temp|cache      where the application runs from (default temp)\n"
    "  --stable-folder        cache mode: run from one folder whose path stays the\n"
    "                         same across versions\n"
    "  --unpack-dir TEMPLATE  temp mode: the folder to unpack below instead of\n"
    "                         %TEMP%; %NAME% is a variable at run time, {EXE_DIR}\n"
    "                         the executable's folder, %% a percent sign\n"
    "  --cache-dir TEMPLATE   cache mode: the same for the cache instead of the\n"
    "                         local application data\n"
    "  --elevation invoker|highest|admin\n"
    "                         the rights the executable asks for (default invoker)\n"
    "  --dpi unaware|system|per-monitor\n"
    "                         the DPI awareness it declares (default unaware)\n"
    "  --env NAME=VALUE       a variable set for the application (repeatable; NAME=\n"
    "                         removes it; placeholders as in --arg)\n"
    "  --cwd caller|app|exe   the application's current folder: the caller's\n"
    "                         (default), the application's or the executable's\n"
    "  --no-boxes             no message box for the launcher's errors and no\n"
    "                         progress window, for unattended use\n"
    "  --splash image.png     shown instead of the progress window, at its size\n"
    "  --level N              Zstandard level, 1..max or negative (default 7)\n"
    "  --quiet                no summary line and no progress (warnings still show)\n"
    "  --list APP.exe         list the settings and files an executable carries\n"
    "  --verify APP.exe       decode everything and check every checksum\n"
    "  --extract DIR APP.exe  write the files into DIR (new or empty)\n"
    "  -V, --packer-version   print kaprix-pack's own version\n"
    "  --help                 this text\n"
    "\n"
    "The output's time stamp is SOURCE_DATE_EPOCH when set, else 0: the same\n"
    "inputs give the same bytes. Sign the executable after packing.\n"
    "\n"
    "Exit codes: 0 done, 1 --verify found damage, 2 refused or failed.\n";

// Returns 2 so that callers can write `return refuse(...)` for any refusal.
int refuse(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return 2;
}

// An unset or empty variable means time stamp 0. Only digits are accepted: a sign, a space or a
// letter fails. A non-digit, or a value already past 32 bits before the next digit, jumps to a
// value just over the limit and stops. Because of this, the multiplication never goes beyond
// 0xFFFFFFFF × 10 + 9 and cannot overflow 64 bits. "4294967296" fails; "4294967295" passes.
bool source_date_epoch(std::uint32_t* stamp, std::string* error) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  *stamp = 0;
  if (!text || !*text) return true;
  std::uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || value > 0xFFFFFFFFull) {
      value = 0x100000000ull;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (value > 0xFFFFFFFFull) {
    *error = "SOURCE_DATE_EPOCH " + quoted_for_message(text) +
             " is not a time of 0..4294967295 seconds since 1970";
    return false;
  }
  *stamp = static_cast<std::uint32_t>(value);
  return true;
}

// What the command line chose beside the packer's options.
struct pack_choices {
  // --console and --windowed are both recorded here, and giving both is refused after parsing.
  bool console = false;
  bool windowed = false;
  bool quiet = false;
  fs::path kit;
  // Which look texts and whether the icon were given on the command line, for entry_from_main_file
  // to weigh against the program's own.
  look_given given;
};

// Warnings show even with --quiet, which the CMake function passes: they
// say what the output lacks (a folder left out, a text of the program not
// taken).
void print_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) std::fprintf(stderr, "%s: warning: %s\n", tool, w.c_str());
}

// Checks run before anything is read: the folder exists, the output is not inside it, the time
// stamp and the payload options are sound. `options` is a copy, so the time stamp and any values
// taken from the program stay local.
int run_pack(const fs::path& out, const std::string& main_text, const fs::path& root,
             exe_options options, const pack_choices& choices) {
  std::string error;
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    return refuse("the application folder " + quoted_for_message(root.u8string()) +
                  " is not a folder");
  if (lies_inside(out, root))
    return refuse("output " + quoted_for_message(out.u8string()) +
                  " lies inside the folder being packed");
  if (!source_date_epoch(&options.time_stamp, &error)) return refuse(error);
  if (!check_pack_options(options.payload, &error)) return refuse(error);

  std::vector<pack_file> files;
  std::vector<std::string> warnings;
  const bool collected = collect_pack_files(root, main_text, &files, &warnings, &error);
  // Warnings are printed before the failure test, so they also show when collecting fails.
  print_warnings(warnings);
  if (!collected) return refuse(error);

  main_image image;
  std::vector<std::string> taken;
  warnings.clear();
  // files[0] is passed as the main file and may fill `options` from the program, listing in
  // `taken` what it supplied.
  const bool entry =
      entry_from_main_file(files[0], choices.given, &image, &options, &taken, &warnings, &error);
  print_warnings(warnings);
  if (!entry) return refuse(error);
  const bool console = console_launcher_chosen(choices.console, choices.windowed, image);
  // When the program's own kind picked the launcher, that is reported first among the things taken
  // from the program.
  if (image.program && !choices.console && !choices.windowed && options.launcher.empty())
    taken.insert(taken.begin(), console ? "console launcher" : "windowed launcher");
  if (options.launcher.empty() &&
      !default_launcher(console, choices.kit, &options.launcher, &error))
    return refuse(error);
  // Runs after the default launcher is resolved, so the kit's launcher is checked as well; an
  // empty icon or splash is skipped.
  for (const fs::path& input : {options.launcher, options.icon, options.splash}) {
    if (!input.empty() && same_path(out, input))
      return refuse("output " + quoted_for_message(out.u8string()) + " is the input " +
                    quoted_for_message(input.u8string()));
  }

  launcher_image launcher;
  if (!launcher_image_read(options.launcher, &launcher, &error)) return refuse(error);
  // An explicit --console or --windowed must match the subsystem of the launcher actually read,
  // including one given with --launcher.
  const bool console_stub = launcher.layout.subsystem == subsystem_windows_console;
  if (choices.console && !console_stub)
    return refuse("--console: " + quoted_for_message(options.launcher.u8string()) +
                  " is a windowed launcher, not the console one");
  if (choices.windowed && console_stub)
    return refuse("--windowed: " + quoted_for_message(options.launcher.u8string()) +
                  " is the console launcher, not a windowed one");

  progress_line progress;
  progress.tool = tool;
  progress.total_files = files.size();
  // Counts input bytes before compression, for the progress line and the size note.
  progress.total_bytes = archive_size(files);
  // Known before anything is compressed: only a payload smaller than its input
  // can fit. Packing then stops as soon as the output passes the limit.
  if (!choices.quiet && progress.total_bytes > max_image_size)
    std::fprintf(stderr,
                 "%s: note: %.2f GB to pack, and an executable holds at most 2 GiB: it fits only "
                 "if it compresses to less than %.0f %%; packing stops as soon as it passes\n",
                 tool, progress.total_bytes / 1e9, 100.0 * max_image_size / progress.total_bytes);
  // The callback holds `progress` by reference. That is sound because `progress` outlives
  // pack_executable_file within this function. Progress is only drawn on a terminal.
  if (!choices.quiet && stderr_is_terminal())
    options.payload.progress = [&](std::uint64_t done_files, std::uint64_t done_bytes) {
      progress.update(done_files, done_bytes, false);
    };

  exe_stats stats;
  // The clock starts after collection and checks, so only packing is timed.
  const auto start = std::chrono::steady_clock::now();
  const bool packed = pack_executable_file(out, files, launcher, options, &stats, &error);
  if (packed) {
    progress.update(progress.total_files, progress.total_bytes, true);
  } else {
    // The line stays as far as packing got; the refusal goes below it.
    progress.end_line();
    return refuse(error);
  }
  // The speed is guarded against a zero duration.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!choices.quiet) {
    if (!taken.empty()) {
      std::string list;
      // Joins the taken items with ", ".
      for (const std::string& t : taken) list += (list.empty() ? "" : ", ") + t;
      std::printf("%s: from the program %s: %s\n", tool,
                  quoted_for_message(entry_name_to_utf8(files[0].name)).c_str(), list.c_str());
    }
    const double in_mb = stats.payload.content_bytes / 1e6;
    std::printf("%s: %s, %.1f MB in, %.1f MB payload, %.2f s, %.1f MB/s -> %s (%s bytes)\n", tool,
                count_of(stats.payload.files, "file", "files").c_str(), in_mb,
                stats.payload.output_bytes / 1e6, seconds, seconds > 0 ? in_mb / seconds : 0.0,
                quoted_for_message(out.u8string()).c_str(),
                thousands(stats.image.file_size).c_str());
  }
  return 0;
}

// Warnings and damage lines are printed even with --quiet. The exit status is 2 when unreadable, 1
// when damaged and 0 when sound.
int run_verify(const fs::path& file, bool quiet) {
  verify_report report;
  const verify_outcome outcome = verify_executable(file, &report);
  const std::string shown = quoted_for_message(file.u8string());
  for (const std::string& w : report.warnings)
    std::fprintf(stderr, "%s: warning: %s\n", tool, w.c_str());
  for (const std::string& d : report.damage)
    std::fprintf(stderr, "%s: %s: %s\n", tool, shown.c_str(), d.c_str());
  if (outcome == verify_outcome::unreadable) return 2;
  if (outcome == verify_outcome::damaged) {
    std::fprintf(stderr, "%s: %s is damaged\n", tool, shown.c_str());
    return 1;
  }
  if (!quiet)
    std::printf("%s: %s is sound: %s, %s content bytes, every checksum matches%s\n", tool,
                shown.c_str(), count_of(report.entries, "entry", "entries").c_str(),
                thousands(report.content_bytes).c_str(),
                report.has_fingerprint ? ", the payload's fingerprint too" : "");
  return 0;
}

int run_extract(const fs::path& dir, const fs::path& file, bool quiet) {
  extract_stats stats;
  std::string error;
  // Any extraction failure exits with 2 through refuse.
  if (!extract_executable(file, dir, &stats, &error)) return refuse(error);
  if (!quiet)
    std::printf("%s: %s, %s bytes -> %s\n", tool, count_of(stats.files, "file", "files").c_str(),
                thousands(stats.bytes).c_str(), quoted_for_message(dir.u8string()).c_str());
  return 0;
}

// One pass over the arguments, program name excluded. --help and -V stop at once, ignoring what
// follows. A repeated single-value option keeps its last value; --arg and --env add up in order.
int kaprix_pack_main(const std::vector<std::string>& args) {
  exe_options options;
  std::string out;
  std::string main_text;
  std::string list;
  std::string verify;
  std::string extract_dir;
  std::vector<std::string> positional;
  pack_choices choices;
  bool have_main = false;
  int reading_modes = 0;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument as the value whatever it looks like, so "-o -q" takes "-q" as the
    // output. It returns null when the option is last.
    auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i].c_str() : nullptr; };
    auto text = [&](std::string* into) {
      const char* v = value();
      if (!v) return false;
      *into = v;
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(usage_text, stdout);
      return 0;
    } else if (a == "--packer-version" || a == "-V") {
      std::printf("%s %s\n", tool, packer_version);
      return 0;
    } else if (a == "-o" || a == "--output") {
      if (!text(&out) || out.empty()) return refuse(a + " needs a file name");
    } else if (a == "--main") {
      if (!text(&main_text)) return refuse("--main needs the main file's relative name");
      have_main = true;
    } else if (a == "--arg") {
      options.arguments.emplace_back();
      // The slot is added first and then filled; an empty value ("") is allowed and gives an empty
      // argument.
      if (!text(&options.arguments.back()))
        return refuse("--arg needs a text (\"\" for an empty one)");
    } else if (a == "--launcher" || a == "--icon" || a == "--kit" || a == "--splash") {
      std::string path;
      if (!text(&path) || path.empty())
        return refuse(a + (a == "--kit" ? " needs a folder" : " needs a file"));
      (a == "--launcher" ? options.launcher
       : a == "--icon"   ? options.icon
       : a == "--splash" ? options.splash
                         : choices.kit) = fs::u8path(path);
      choices.given.icon = choices.given.icon || a == "--icon";
    } else if (a == "--unpack-dir" || a == "--cache-dir") {
      // The same choice picks both the target to fill and the one to test for emptiness.
      if (!text(a == "--unpack-dir" ? &options.unpack_dir : &options.cache_dir) ||
          (a == "--unpack-dir" ? options.unpack_dir : options.cache_dir).empty())
        return refuse(a + " needs a folder template");
    } else if (a == "--no-boxes") {
      options.flags |= settings_flag_no_boxes;
    } else if (a == "--stable-folder") {
      options.flags |= settings_flag_stable_folder;
    } else if (a == "--company" || a == "--product" || a == "--version" || a == "--description" ||
               a == "--copyright") {
      struct given_text {
        const char* option;
        std::string* target;
        bool* given;
      } const table[] = {{"--company", &options.company, &choices.given.company},
                         {"--product", &options.product, &choices.given.product},
                         {"--version", &options.version, &choices.given.version},
                         {"--description", &options.description, &choices.given.description},
                         {"--copyright", &options.copyright, &choices.given.copyright}};
      // The search ends because the branch condition guarantees `a` is one of the five options in
      // the table.
      const given_text* t = table;
      while (a != t->option) ++t;
      if (!text(t->target) || t->target->empty()) return refuse(a + " needs a text");
      *t->given = true;
    } else if (a == "--mode") {
      std::string mode;
      if (!text(&mode) || (mode != "temp" && mode != "cache"))
        return refuse("--mode needs temp or cache");
      // 1 stands for cache and 0 for temp in `options.mode`.
      options.mode = mode == "cache" ? 1 : 0;
    } else if (a == "--elevation") {
      const char* v = value();
      if (!v || !elevation_from_word(v, &options.manifest.elevation))
        return refuse("--elevation needs invoker, highest or admin");
    } else if (a == "--dpi") {
      const char* v = value();
      if (!v || !dpi_from_word(v, &options.manifest.dpi))
        return refuse("--dpi needs unaware, system or per-monitor");
    } else if (a == "--env") {
      options.variables.emplace_back();
      if (!text(&options.variables.back()))
        return refuse("--env needs NAME=VALUE (NAME= removes NAME)");
    } else if (a == "--cwd") {
      const char* v = value();
      if (!v || !working_folder_from_word(v, &options.working_folder))
        return refuse("--cwd needs caller, app or exe");
    } else if (a == "--level") {
      const char* v = value();
      // parse_int refuses a missing value as well; the level's own range is checked later by
      // check_pack_options.
      if (!parse_int(v, &options.payload.level)) return refuse("--level needs a whole number");
    } else if (a == "--console" || a == "--windowed") {
      (a == "--console" ? choices.console : choices.windowed) = true;
    } else if (a == "--quiet" || a == "-q") {
      choices.quiet = true;
    } else if (a == "--list" || a == "--verify") {
      if (!text(a == "--list" ? &list : &verify)) return refuse(a + " needs a file");
      ++reading_modes;
    } else if (a == "--extract") {
      if (!text(&extract_dir) || extract_dir.empty()) return refuse("--extract needs a folder");
      ++reading_modes;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not an option and becomes a positional argument.
      return refuse("unknown option " + quoted_for_message(a) + " (see --help)");
    } else {
      positional.push_back(a);
    }
  }

  // Only -o and --main count as a packing command when checking for conflicts with the reading
  // modes.
  const bool packing_options = !out.empty() || have_main;
  if (reading_modes > 1 || (reading_modes == 1 && packing_options))
    return refuse("--list, --verify, --extract and packing are separate commands (see --help)");
  if (!list.empty() || !verify.empty()) {
    if (!positional.empty()) return refuse("--list and --verify take one file");
    // Both cannot be set here, since two reading modes were refused above.
    return list.empty() ? run_verify(fs::u8path(verify), choices.quiet)
                        : run_list(tool, fs::u8path(list), choices.quiet);
  }
  if (!extract_dir.empty()) {
    if (positional.size() != 1) return refuse("--extract DIR takes one executable");
    return run_extract(fs::u8path(extract_dir), fs::u8path(positional[0]), choices.quiet);
  }
  // The output, main file and folder are checked before the launcher conflicts, so the first
  // missing piece is reported first.
  if (out.empty()) return refuse("no output file (-o APP.exe; see --help)");
  if (!have_main) return refuse("no main file (--main RELNAME)");
  if (positional.size() != 1)
    return refuse(positional.empty() ? "no application folder to pack"
                                     : "more than one application folder to pack");
  if (choices.console && choices.windowed) return refuse("--console and --windowed: give one");
  if (!options.launcher.empty() && !choices.kit.empty())
    return refuse("--launcher names the launcher to fill, --kit the folder of both: give one");
  return run_pack(fs::u8path(out), main_text, fs::u8path(positional[0]), options, choices);
}

}  // namespace

#ifdef _WIN32
// Converts the wide command line so names outside the ANSI code page survive.
int wmain(int argc, wchar_t** argv) {
  return kaprix_pack_main(utf8_arguments(argc, argv));
}
#else
// Passes the arguments through as given, without argv[0].
int main(int argc, char** argv) {
  return kaprix_pack_main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
