// Corruption campaign: damaged copies of one real payload, each run in a launcher of
// its own with a private TEMP, each outcome sorted into one of a few allowed classes.
//
//   corruption_campaign [--seed N] [--count N] [--layout checked|plain|indexed]
//                       [--timeout-ms N] [--keep] [--verbose]
//
// The payload is a small application (app_echo.dll as main library, an empty file,
// odd sizes, nested folders, a file across several 128 KiB windows) packed by the
// project's writer: "checked" is the writer's default (first name in a frame of its
// own, content checksums on), "plain" is one frame without checksum, "indexed" the
// writer's default cut into frames of 64 KiB (the large file across several), so
// that the parent unpacks several frames at once from the frame index. Each case
// damages it once: bit flips, bytes set, a cut, or a splice (a chunk of this payload
// or of a second one written over or inserted). Then:
//
//   header_error          exit 2, "Error, couldn't find attached data header." on
//                         stdout, nothing on stderr, nothing written at all
//   decode_error          exit 2, "Error, couldn't decode attached data." on stdout;
//                         the target directory stays holding exactly the files the
//                         damaged payload decodes to up to the failure
//   no_main_library       the archive ends at once: the child's "Error, attached data
//                         holds no main library." on stdout, exit 2, cleaned up
//   intact_run            exit 0, the application lists exactly the intended files;
//                         cleaned up
//   decoded_differently   exit 0, the application lists the files as the damaged
//                         payload decodes them (content damage the format cannot
//                         see without a checksum); cleaned up
//   damaged_main_library  the main library itself decodes differently: whatever the
//                         damaged code does is passed on by the parent, which cleans
//                         up; sub-classes load_error ("Error, load DLL." from the
//                         child), no_entry_point ("Error, DLL entry point not
//                         found."), crash (a crash status from the damaged code),
//                         ran (an exit code of its own), hang (the damaged code
//                         never ends: the time limit stops it, nothing cleans up)
//   odd_name              a damaged name the file system may refuse or fold
//                         (reserved characters, dots, case twins): only the general
//                         rules are checked, plus the open error if it comes
//
// Always, in every class: no hang beyond the time limit (unless the damaged main
// library itself hangs), no access violation or other crash status from the launcher,
// and nothing written anywhere but in the one target directory inside the case's TEMP.
// Anything else is a finding: printed with the case's damage, its folder kept, and
// the exit code is 1.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app_output.h"
#include "launcher_resource.h"
#include "payload_build.h"
#include "payload_model.h"
#include "process.h"
#include "test_files.h"

using namespace kaprix_test;
using campaign::Model;
using campaign::ModelEntry;

namespace {

struct Options {
  unsigned long seed = 1;
  unsigned long count = 60;
  const char* layout = "checked";
  DWORD timeout_ms = 20000;
  bool keep = false;
  bool verbose = false;
};

const char header_message[] = "Error, couldn't find attached data header.\n";
const char decode_message[] = "Error, couldn't decode attached data.\n";
const char no_main_message[] = "Error, attached data holds no main library.\n";

// Deterministic file contents: text-like (compresses) or noisy (barely does).
std::string text_bytes(size_t size, unsigned seed) {
  static const char* words[] = {"window ", "module ", "value ", "import ", "settings ", "plugin ",
                                "path ",   "the ",    "of ",    "and ",    "load ",     "data\n"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) out += words[rng() % 12];
  out.resize(size);
  return out;
}

std::string noise_bytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

struct AppFile {
  std::wstring name;
  std::string content;
};

std::vector<AppFile> app_files(const std::string& main_library, unsigned variant) {
  return {
      {L"app_echo.dll", main_library},
      {L"empty.txt", ""},
      {L"odd\\seven.bin", noise_bytes(7, 1 + variant)},
      {L"odd\\one_more.bin", text_bytes(32769, 2 + variant)},
      {L"lib\\plugins\\deep\\config.ini", text_bytes(301, 3 + variant)},
      {L"lib\\data.bin", text_bytes(300001, 4 + variant)},
      {L"lib\\noise.bin", noise_bytes(5000, 5 + variant)},
      {L"share\\readme.txt", text_bytes(1234, 6 + variant)},
  };
}

bool pack(const std::vector<AppFile>& files, const std::string& layout, std::string* payload) {
  const bool plain = layout == "plain";
  std::vector<PayloadFile> list;
  for (const AppFile& f : files) {
    PayloadFile p;
    p.name = f.name;
    p.content = f.content;
    list.push_back(p);
  }
  PayloadBuildOptions o;
  o.level = 7;  // the writer's default
  o.window_log = 27;
  o.single_frame = plain;
  o.checksum = !plain;
  if (layout == "indexed") o.frame_size = 65536;
  std::string error;
  if (!build_payload(list, o, payload, &error)) {
    fprintf(stderr, "cannot build the payload: %s\n", error.c_str());
    return false;
  }
  return true;
}

// ---- damage -------------------------------------------------------------------

struct Damage {
  std::string payload;
  std::string description;
};

// Offsets lean a little towards both ends: the magic and the first frame's header at
// the front, the frame's end, the frame index and the trailer at the back.
size_t pick_offset(std::mt19937_64& rng, size_t size) {
  if (size == 0) return 0;
  unsigned region = rng() % 100;
  if (region < 15) return rng() % (size < 64 ? size : 64);
  if (region < 25) return size - 1 - rng() % (size < 32 ? size : 32);
  if (region < 35) return size - 1 - rng() % (size < 512 ? size : 512);
  return rng() % size;
}

Damage damage(const std::string& original, const std::string& donor, std::mt19937_64& rng) {
  Damage d;
  d.payload = original;
  std::string& p = d.payload;
  char text[160];
  switch (rng() % 4) {
    case 0: {
      unsigned flips = 1 + rng() % 3;
      d.description = "bitflip";
      for (unsigned i = 0; i < flips; ++i) {
        size_t at = pick_offset(rng, p.size());
        unsigned bit = rng() % 8;
        p[at] = static_cast<char>(p[at] ^ (1 << bit));
        snprintf(text, sizeof text, " %zu.%u", at, bit);
        d.description += text;
      }
      break;
    }
    case 1: {
      unsigned bytes = 1 + rng() % 4;
      d.description = "set";
      for (unsigned i = 0; i < bytes; ++i) {
        size_t at = pick_offset(rng, p.size());
        unsigned char value = static_cast<unsigned char>(rng() & 0xFF);
        p[at] = static_cast<char>(value);
        snprintf(text, sizeof text, " %zu=%02x", at, value);
        d.description += text;
      }
      break;
    }
    case 2: {
      size_t at = pick_offset(rng, p.size());
      p.resize(at);
      snprintf(text, sizeof text, "cut at %zu of %zu", at, original.size());
      d.description = text;
      break;
    }
    default: {
      const std::string& source = rng() % 2 ? donor : original;
      size_t length = 1 + rng() % 4096;
      if (length > source.size()) length = source.size();
      size_t from = rng() % (source.size() - length + 1);
      size_t at = pick_offset(rng, p.size());
      bool insert = rng() % 2;
      if (insert) {
        p.insert(at, source, from, length);
      } else {
        p.replace(at, length, source, from, length);
        if (p.size() < original.size()) p.resize(original.size());  // replace past the end grows
      }
      snprintf(text, sizeof text, "splice %s %zu bytes from %s@%zu at %zu",
               insert ? "insert" : "overwrite", length, &source == &donor ? "other" : "self", from,
               at);
      d.description = text;
      break;
    }
  }
  return d;
}

// ---- expectations from the model ------------------------------------------------

std::wstring to_wide(const std::u16string& s) {
  return std::wstring(s.begin(), s.end());
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

// A name that any Windows file system takes as it stands: printable ASCII without
// reserved characters, components neither empty nor dots nor device names nor
// ending in a dot or blank. Other names may be refused (open error) or folded.
bool plain_name(const std::wstring& name) {
  if (name.empty() || name.size() > 200) return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c > 0x7E) return false;
    if (wcschr(L"<>:\"/|?*", c) != nullptr) return false;
  }
  static const wchar_t* devices[] = {L"con",  L"prn",  L"aux",  L"nul",  L"com1",   L"com2",
                                     L"com3", L"com4", L"com5", L"com6", L"com7",   L"com8",
                                     L"com9", L"lpt1", L"lpt2", L"lpt3", L"lpt4",   L"lpt5",
                                     L"lpt6", L"lpt7", L"lpt8", L"lpt9", L"conin$", L"conout$"};
  size_t start = 0;
  for (;;) {
    size_t end = name.find(L'\\', start);
    std::wstring part =
        name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (part.empty() || part == L"." || part == L".." || part.back() == L'.' ||
        part.back() == L' ' || part.front() == L' ')
      return false;
    std::wstring base = lower(part.substr(0, part.find(L'.')));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (const wchar_t* dev : devices)
      if (base == dev) return false;
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return true;
}

// The files on disk after the model's entries were written, keyed by lower-case
// name; false if the names could collide on the file system in ways the model does
// not follow (case twins, a file where another name needs a folder).
struct DiskFile {
  std::wstring name;
  std::string content;
};

bool files_on_disk(const std::vector<ModelEntry>& entries,
                   std::map<std::wstring, DiskFile>* files) {
  files->clear();
  std::set<std::wstring> folders;
  for (const ModelEntry& e : entries) {
    std::wstring name = to_wide(e.name);
    if (!plain_name(name)) return false;
    std::wstring key = lower(name);
    auto found = files->find(key);
    if (found != files->end() && found->second.name != name) return false;  // case twin
    (*files)[key] = DiskFile{name, e.written};
    for (size_t at = key.find(L'\\'); at != std::wstring::npos; at = key.find(L'\\', at + 1))
      folders.insert(key.substr(0, at));
  }
  for (const auto& f : *files)
    if (folders.count(f.first)) return false;
  return true;
}

std::string file_line(const std::wstring& name, const std::string& content) {
  return kaprix_test::file_line(utf8(name), content);
}

std::string field(const std::string& out, const std::string& name) {
  size_t at = out.find("\n" + name + "=[");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 3;
  size_t end = out.find("]\n", at);
  return end == std::string::npos ? "<none>" : out.substr(at, end - at);
}

// ---- one case ---------------------------------------------------------------------

struct Verdict {
  std::string kind;     // the class, or "FINDING"
  std::string problem;  // what broke, for a finding
};

struct Case {
  std::wstring dir;
  std::wstring exe;
  std::wstring temp;
};

// Everything in the case folder apart from the launcher and TEMP, and everything in
// TEMP apart from the one target directory of this parent and its lock file.
bool check_confinement(const Case& c, const RunResult& r, std::wstring* target,
                       std::string* problem) {
  std::vector<TreeEntry> all;
  std::string error;
  if (!list_tree(c.dir, &all, &error)) {
    *problem = "cannot list the case folder: " + error;
    return false;
  }
  wchar_t prefix[64];
  swprintf(prefix, 64, L"temp\\onefile_%lu_", static_cast<unsigned long>(r.process_id));
  target->clear();
  for (const TreeEntry& e : all) {
    if (e.name == L"app.exe" || e.name == L"temp") continue;
    std::wstring rest = e.name;
    if (rest.compare(0, wcslen(prefix), prefix) == 0) {
      size_t slash = rest.find(L'\\', 5);
      std::wstring top = rest.substr(0, slash);
      // The folder's lock file lies beside it.
      const std::wstring lock_suffix = L".lock";
      if (slash == std::wstring::npos && top.size() > lock_suffix.size() &&
          top.compare(top.size() - lock_suffix.size(), lock_suffix.size(), lock_suffix) == 0)
        top.resize(top.size() - lock_suffix.size());
      std::wstring digits = top.substr(wcslen(prefix));
      bool number =
          !digits.empty() && digits.find_first_not_of(L"0123456789") == std::wstring::npos;
      if (number && (target->empty() || *target == top)) {
        *target = top;
        continue;
      }
    }
    *problem = "written outside the target directory: " + utf8(e.name);
    return false;
  }
  return true;
}

// The target directory's files, relative names lower-cased as keys.
bool target_files(const Case& c, const std::wstring& target,
                  std::map<std::wstring, DiskFile>* files, std::string* problem) {
  files->clear();
  if (target.empty()) return true;
  std::vector<TreeEntry> entries;
  std::string error;
  if (!list_tree(c.dir + L"\\" + target, &entries, &error)) {
    *problem = "cannot list the target directory: " + error;
    return false;
  }
  for (const TreeEntry& e : entries) {
    if (e.is_directory) continue;
    std::string content;
    if (!read_file(c.dir + L"\\" + target + L"\\" + e.name, &content, &error)) {
      *problem = "cannot read an unpacked file: " + error;
      return false;
    }
    (*files)[lower(e.name)] = DiskFile{e.name, content};
  }
  return true;
}

bool same_files(const std::map<std::wstring, DiskFile>& a,
                const std::map<std::wstring, DiskFile>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& x : a) {
    auto y = b.find(x.first);
    if (y == b.end() || y->second.name != x.second.name || y->second.content != x.second.content)
      return false;
  }
  return true;
}

std::string describe_files(const std::map<std::wstring, DiskFile>& files) {
  std::string out;
  for (const auto& f : files) out += "\n    " + file_line(f.second.name, f.second.content);
  return out;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool crash_status(DWORD code) {
  return code >= 0xC0000000u;
}

Verdict judge(const Case& c, const RunResult& r, const Model& model,
              const std::map<std::wstring, DiskFile>& intended, const std::string& main_library) {
  Verdict v;
  auto finding = [&](const std::string& what) {
    v.kind = "FINDING";
    v.problem = what;
    return v;
  };
  char text[200];

  // What the damaged payload decodes to, and whether the main library survived.
  std::map<std::wstring, DiskFile> decoded;
  bool predictable = files_on_disk(model.entries, &decoded);
  bool main_damaged = false;
  if (model.end == campaign::model_complete && !model.entries.empty()) {
    auto first = decoded.find(lower(to_wide(model.entries[0].name)));
    main_damaged = !predictable || first == decoded.end() || first->second.content != main_library;
  }

  std::wstring target;
  std::string problem;
  if (!check_confinement(c, r, &target, &problem)) return finding(problem);

  if (r.timed_out) {
    if (main_damaged) {
      v.kind = "damaged_main_library/hang";
      return v;
    }
    return finding("no end within the time limit");
  }
  if (crash_status(r.exit_code) && !main_damaged) {
    snprintf(text, sizeof text, "crash status 0x%08lX", r.exit_code);
    return finding(text);
  }

  std::map<std::wstring, DiskFile> on_disk;
  if (!target_files(c, target, &on_disk, &problem)) return finding(problem);
  snprintf(text, sizeof text, "exit %lu, stdout [%s], stderr [%s]", r.exit_code,
           r.out.substr(0, 120).c_str(), r.err.substr(0, 160).c_str());
  std::string seen = text;

  // A name the file system may refuse or fold: the launcher either reports the
  // open failure of that entry or goes on; only the general rules hold.
  bool odd = !predictable && model.end != campaign::model_header_error;
  if (odd) {
    bool open_error = r.exit_code == 2 && r.out.empty() &&
                      starts_with(r.err, "Error, failed to open '") &&
                      ends_with(r.err, "' for writing.\n");
    bool reported = r.exit_code == 2 && (r.out == decode_message || open_error);
    if (!reported && r.exit_code != 0 && !main_damaged && !crash_status(r.exit_code))
      return finding("damaged name: unexpected end: " + seen);
    v.kind = "odd_name";
    return v;
  }

  switch (model.end) {
    case campaign::model_header_error:
      if (r.exit_code != 2 || r.out != header_message || !r.err.empty())
        return finding("expected the header error: " + seen);
      if (!target.empty()) return finding("header error, yet a target directory was made");
      v.kind = "header_error";
      return v;
    case campaign::model_decode_error:
      if (r.exit_code != 2 || r.out != decode_message || !r.err.empty())
        return finding("expected the decoding error: " + seen);
      if (target.empty()) return finding("decoding error, but no target directory was left");
      if (!same_files(on_disk, decoded))
        return finding(
            "files left after the decoding error differ from the decoded part:\n  on disk:" +
            describe_files(on_disk) + "\n  decoded:" + describe_files(decoded));
      v.kind = "decode_error";
      return v;
    case campaign::model_gave_up:
      v.kind = "model_gave_up";
      return v;
    case campaign::model_complete:
      break;
  }

  // The archive decodes whole. Whatever the child did, the parent has cleaned up.
  if (!target.empty()) return finding("target directory left after the run: " + seen);
  if (model.entries.empty()) {
    if (r.exit_code != 2 || r.out != no_main_message || !r.err.empty())
      return finding("expected the no-main-library error: " + seen);
    v.kind = "no_main_library";
    return v;
  }
  if (main_damaged) {
    // The parent passes on whatever became of the damaged library in the child.
    if (r.exit_code == 2 && r.out.empty() && starts_with(r.err, "Error, load DLL. ([Error "))
      v.kind = "damaged_main_library/load_error";
    else if (r.exit_code == 2 && r.out == "Error, DLL entry point not found.\n" && r.err.empty())
      v.kind = "damaged_main_library/no_entry_point";
    else if (crash_status(r.exit_code))
      v.kind = "damaged_main_library/crash";
    else
      v.kind = "damaged_main_library/ran";
    return v;
  }

  // The intended main library ran; it lists the folder it was loaded from.
  std::wstring main_name = to_wide(model.entries[0].name);
  size_t slash = main_name.rfind(L'\\');
  std::wstring main_folder = slash == std::wstring::npos ? L"" : main_name.substr(0, slash + 1);
  std::vector<std::string> want;
  for (const auto& f : decoded) {
    if (f.second.name.compare(0, main_folder.size(), main_folder) != 0) continue;
    want.push_back(file_line(f.second.name.substr(main_folder.size()), f.second.content));
  }
  std::sort(want.begin(), want.end());
  std::vector<std::string> got = lines_starting(r.out, "FILE=[");
  if (r.exit_code != 0 || !r.err.empty()) return finding("expected a normal run: " + seen);
  if (got != want) {
    std::string listing;
    for (const std::string& g : got) listing += "\n    " + g;
    return finding("the application saw other files than decoded:" + listing);
  }
  std::string folder = field(r.out, "DLL_DIRECTORY");
  std::string expected_folder = utf8(c.temp) + "\\onefile_";
  if (folder.compare(0, expected_folder.size(), expected_folder) != 0)
    return finding("main library loaded from elsewhere: " + folder);
  v.kind = same_files(decoded, intended) ? "intact_run" : "decoded_differently";
  return v;
}

bool parse_number(const char* text, unsigned long* value) {
  char* end = nullptr;
  *value = strtoul(text, &end, 10);
  return end != text && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    unsigned long n = 0;
    if (a == "--seed" && i + 1 < argc && parse_number(argv[i + 1], &n)) {
      o.seed = n;
      ++i;
    } else if (a == "--count" && i + 1 < argc && parse_number(argv[i + 1], &n)) {
      o.count = n;
      ++i;
    } else if (a == "--timeout-ms" && i + 1 < argc && parse_number(argv[i + 1], &n)) {
      o.timeout_ms = n;
      ++i;
    } else if (a == "--layout" && i + 1 < argc &&
               (std::string(argv[i + 1]) == "checked" || std::string(argv[i + 1]) == "plain" ||
                std::string(argv[i + 1]) == "indexed")) {
      o.layout = argv[i + 1];
      ++i;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      fprintf(stderr,
              "usage: corruption_campaign [--seed N] [--count N] [--layout checked|plain|indexed] "
              "[--timeout-ms N] [--keep] [--verbose]\n");
      return 2;
    }
  }

  std::wstring base = module_directory() + L"\\campaign_base_launcher.exe";
  std::string main_library, error;
  if (!read_file(module_directory() + L"\\apps\\app_echo.dll", &main_library, &error)) {
    fprintf(stderr, "cannot read app_echo.dll: %s\n", error.c_str());
    return 2;
  }
  std::vector<AppFile> files = app_files(main_library, 0);
  std::map<std::wstring, DiskFile> intended;
  for (const AppFile& f : files) intended[lower(f.name)] = DiskFile{f.name, f.content};
  std::string original, donor;
  if (!pack(files, o.layout, &original) || !pack(app_files(main_library, 100), o.layout, &donor))
    return 2;

  std::wstring root = make_temp_dir(L"kaprix_campaign");
  if (root.empty()) {
    fprintf(stderr, "cannot make a scratch folder\n");
    return 2;
  }
  printf("layout %s, seed %lu, %lu cases, payload %zu bytes, in %s\n", o.layout, o.seed, o.count,
         original.size(), utf8(root).c_str());
  fflush(stdout);

  std::map<std::string, int> counts;
  int findings = 0;
  DWORD started = GetTickCount();
  for (unsigned long i = 0; i < o.count; ++i) {
    std::mt19937_64 rng(o.seed * 1000003ull + i);
    Damage d = damage(original, donor, rng);
    Model model = campaign::model_payload(d.payload);

    Case c;
    wchar_t name[32];
    swprintf(name, 32, L"\\case_%04lu", i);
    c.dir = root + name;
    c.exe = c.dir + L"\\app.exe";
    c.temp = c.dir + L"\\temp";
    if (!CreateDirectoryW(c.dir.c_str(), NULL) || !CreateDirectoryW(c.temp.c_str(), NULL) ||
        !make_launcher_with_payload(base, c.exe, d.payload, &error)) {
      fprintf(stderr, "case %lu: cannot set up: %s\n", i, error.c_str());
      return 2;
    }

    RunOptions run;
    run.application = c.exe;
    run.command_line = build_command_line({c.exe, L"--list"});
    run.use_environment = true;
    run.environment = environment_with_changes(
        {L"TEMP=" + c.temp, L"TMP=" + c.temp},
        {L"KAPRIX_ONEFILE_PARENT", L"KAPRIX_ONEFILE_START", L"KAPRIX_ONEFILE_DIRECTORY",
         L"KAPRIX_ONEFILE_EXECUTABLE", L"KAPRIX_ORIGINAL_ARGV0"});
    run.current_directory = c.dir;
    run.timeout_ms = o.timeout_ms;
    RunResult r;
    if (!run_process(run, &r)) {
      fprintf(stderr, "case %lu: cannot run the launcher: %s\n", i, r.error.c_str());
      return 2;
    }

    Verdict v = judge(c, r, model, intended, main_library);
    counts[v.kind]++;
    bool finding = v.kind == "FINDING";
    if (finding) findings++;
    // A hang is allowed only for damaged application code; say whether that
    // code had been entered, so such cases can be told from a stuck launcher.
    if (r.timed_out && !finding) {
      v.problem = r.out.compare(0, 5, "argc=") == 0 ? "application had started"
                                                    : "application had not started";
    }
    if (finding || o.verbose || r.timed_out) {
      printf("case %lu [%s]: %s%s%s\n", i, d.description.c_str(), v.kind.c_str(),
             v.problem.empty() ? "" : ": ", v.problem.c_str());
      fflush(stdout);
    }
    if (finding || o.keep) {
      std::string kept;
      write_file(c.dir + L"\\damaged.payload", d.payload, &kept);
    } else if (r.timed_out) {
      // A process stopped by the time limit may still hold its files briefly.
      Sleep(500);
      remove_tree(c.dir);
    } else {
      remove_tree(c.dir);
    }
  }
  double seconds = (GetTickCount() - started) / 1000.0;

  printf("outcomes:");
  for (const auto& k : counts) printf(" %s=%d", k.first.c_str(), k.second);
  printf("\n%lu cases in %.1f s, %d findings\n", o.count, seconds, findings);
  if (findings == 0 && !o.keep) remove_tree(root);
  return findings == 0 ? 0 : 1;
}
