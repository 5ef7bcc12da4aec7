// What the launcher shows a person, end to end under Wine's null graphics
// driver (where a window is a real top-level window that EnumWindows finds):
// the message box for an error nobody would otherwise see, found, read and
// closed by the test; the starts that must never show one; the progress
// window during a long unpacking and the splash image in its place; and the
// trace on request.
//
// Every launcher copy carries a settings record with a product name of its
// own, which is the title of its windows: tests running at the same time in
// the same prefix never take each other's windows.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_common.h"
#include "launcher_resource.h"
#include "png_file.h"
#include "raw_payload.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

const WORD rcdata = 10;
const WORD settings_id = 28;
const WORD splash_id = 29;
const uint32_t no_boxes_flag = 1;
// The company of every copy here: a cache-mode copy keeps its folder below it
// in the local application data, apart from the cache tests' own.
const wchar_t ui_company[] = L"Kaprix UI Tests";
// The start time of the runs whose unpacking a test holds up: it names their
// folder.
const wchar_t held_start[] = L"1234567";

std::string utf16le(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) out += le16(static_cast<uint16_t>(unit));
  return out;
}

// The settings record (KXS2) spelled out: mode, a library entry, the three
// texts, the flags.
std::string settings_record(const std::wstring& product, uint16_t mode, uint32_t flags) {
  const std::wstring company = ui_company, version = L"1.0.0.0";
  std::string record = "KXS2" + le16(mode) + le16(0) + le16(static_cast<uint16_t>(company.size())) +
                       le16(static_cast<uint16_t>(product.size())) +
                       le16(static_cast<uint16_t>(version.size())) + le16(0) + le32(flags) +
                       le32(0);
  for (const std::wstring* text : {&company, &product, &version})
    record += utf16le(*text) + le16(0);
  return record;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring text_of(HWND window) {
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, 4096);
  return text;
}

// Top-level windows titled TITLE (of any process: a box of the child role
// belongs to the child).
std::vector<HWND> windows_titled(const std::wstring& title) {
  struct Search {
    const std::wstring* title;
    std::vector<HWND> found;
  } search = {&title, {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        Search* s = reinterpret_cast<Search*>(param);
        if (text_of(window) == *s->title) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> children_of(HWND window) {
  std::vector<HWND> found;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The message a message box shows: the text of its static control that has
// one (the icon's has none).
std::wstring box_message(HWND box) {
  for (HWND child : children_of(box))
    if (_wcsicmp(class_of(child).c_str(), L"Static") == 0 && !text_of(child).empty())
      return text_of(child);
  return L"";
}

// Waits up to MS for a top-level window titled TITLE of class CLASS_NAME.
// Only once it is visible, as a person would see it: a window is made hidden and
// shown once its parts (the progress bar) are in it.
HWND wait_for_window(const std::wstring& title, const std::wstring& class_name, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 20) {
    for (HWND window : windows_titled(title))
      if (class_of(window) == class_name && IsWindowVisible(window)) return window;
    Sleep(20);
  }
  return NULL;
}

bool wait_until_gone(HWND window, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 20) {
    if (!IsWindow(window)) return true;
    Sleep(20);
  }
  return !IsWindow(window);
}

// A payload whose archive breaks off with a damaged frame: the first entry's
// name decodes, the data after it does not.
std::string damaged(std::string payload) {
  payload[payload.size() / 2] ^= 0x55;
  return payload;
}

// One line of the trace: "kaprix <time> +<ms>ms <role> <pid> <topic>: <text>".
struct TraceLine {
  std::string role;
  unsigned long process_id = 0;
  std::string topic;
  std::string text;
};

// The trace lines in TEXT, in order; a line of another shape fails the test.
std::vector<TraceLine> trace_lines(const std::string& text) {
  std::vector<TraceLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    char role[32] = {}, topic[64] = {};
    unsigned hours = 0, minutes = 0, seconds = 0, millis = 0;
    unsigned long whole = 0, fraction = 0, id = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "kaprix %2u:%2u:%2u.%3u +%lu.%3lums %31s %lu %63[^:]: %n", &hours,
                    &minutes, &seconds, &millis, &whole, &fraction, role, &id, topic, &used) != 9 ||
        used == 0) {
      ADD_FAILURE() << "not a trace line: " << line;
      continue;
    }
    lines.push_back({role, id, topic, line.substr(static_cast<size_t>(used))});
  }
  return lines;
}

std::vector<TraceLine> of_process(const std::vector<TraceLine>& lines, unsigned long id) {
  std::vector<TraceLine> kept;
  for (const TraceLine& l : lines)
    if (l.process_id == id) kept.push_back(l);
  return kept;
}

// The topics in the order of their first lines.
std::vector<std::string> topic_order(const std::vector<TraceLine>& lines) {
  std::vector<std::string> order;
  for (const TraceLine& l : lines)
    if (std::find(order.begin(), order.end(), l.topic) == order.end()) order.push_back(l.topic);
  return order;
}

// True when WANTED appear in ORDER in this order (others may come between).
bool in_order(const std::vector<std::string>& order, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const std::string& topic : order)
    if (next < wanted.size() && topic == wanted[next]) next++;
  return next == wanted.size();
}

// The text of the first line of TOPIC that begins with START, or "<none>".
std::string line_text(const std::vector<TraceLine>& lines, const std::string& topic,
                      const std::string& start) {
  for (const TraceLine& l : lines)
    if (l.topic == topic && l.text.compare(0, start.size(), start) == 0) return l.text;
  return "<none>";
}

class Ui : public LauncherTest {
 protected:
  void TearDown() override {
    wchar_t local[MAX_PATH];
    if (SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, local) == S_OK) {
      EXPECT_TRUE(remove_tree(std::wstring(local) + L"\\" + ui_company));
    }
    LauncherTest::TearDown();
  }

  // A launcher copy: BASE_EXE with PAYLOAD, the settings for PRODUCT and any
  // further resources.
  std::wstring make_ui(const std::wstring& base_exe, const std::string& payload,
                       const std::wstring& product, uint16_t mode = 0, uint32_t flags = 0,
                       std::vector<ExtraResource> extras = {}) {
    extras.push_back({rcdata, settings_id, settings_record(product, mode, flags)});
    std::wstring exe = dir + L"\\" + product + L".exe";
    std::string error;
    EXPECT_TRUE(make_launcher_with_resources(base_exe, exe, payload, extras, &error)) << error;
    return exe;
  }

  std::wstring windowed() {
    return base;
  }
  std::wstring console() {
    return helper_program(L"e2e_console_launcher.exe");
  }

  std::string echo_payload() {
    return payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}});
  }

  // app_wait first, then a few hundred small files in folders: an unpacking
  // of a few hundred milliseconds under Wine, held up for longer by
  // start_held. Composed by hand (raw blocks, a fingerprint frame for cache
  // mode): the writer would take seconds over so many files.
  std::string long_payload() {
    std::string entries = archive_entry(u"app_wait.dll", read_or_fail(app_path(L"app_wait.dll")));
    for (int i = 0; i < 800; i++)
      entries += archive_entry(
          u16_name("data\\d" + std::to_string(i % 20) + "\\f" + std::to_string(i) + ".txt"),
          pattern(200, static_cast<unsigned>(i)));
    std::string fingerprint = "KXFP" + pattern(32, 7);
    return payload_resource_bytes(zstd_raw_frame(entries + archive_terminator()) +
                                  zstd_skippable_frame(0xB, fingerprint));
  }

  // A start on a thread of its own, so that the test can look at windows
  // meanwhile.
  struct Background {
    std::thread thread;
    RunResult result;
    std::atomic<DWORD> process_id{0};
    std::atomic<bool> done{false};
    // A test that stops early still waits for the start (which ends at its
    // time limit at the latest).
    ~Background() {
      if (thread.joinable()) thread.join();
    }
  };
  static void note_id(DWORD id, void* context) {
    static_cast<Background*>(context)->process_id = id;
  }
  // Starts EXE in the background and, once its unpacking has begun (the
  // first file, app_wait.dll, is there in the folder FIRST_FILE names for its
  // process id), holds all its threads up for 700 ms: the unpacking then
  // still runs past the window's delay on a machine of any speed, as it would
  // from a slow disk.
  void start_held(Background* b, const std::wstring& exe, Launch launch,
                  std::function<std::wstring(DWORD process_id)> first_file) {
    start_in_background(b, exe, launch);
    while (b->process_id == 0) Sleep(1);
    for (int i = 0; i < 60000 && !b->done; i++) {
      std::wstring file = first_file(b->process_id);
      if (!file.empty() && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(1);
    }
    ASSERT_FALSE(b->done) << "the run ended before its unpacking was seen";
    std::vector<HANDLE> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != b->process_id) continue;
      HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
      if (thread != NULL && SuspendThread(thread) != static_cast<DWORD>(-1))
        threads.push_back(thread);
    }
    CloseHandle(snapshot);
    EXPECT_FALSE(threads.empty());
    Sleep(700);
    for (HANDLE thread : threads) {
      ResumeThread(thread);
      CloseHandle(thread);
    }
  }

  // The first file of a temp-mode start with KAPRIX_ONEFILE_START=held_start.
  std::function<std::wstring(DWORD)> temp_first_file() {
    std::wstring folder = temp;
    return [folder](DWORD id) {
      return folder + L"\\onefile_" + std::to_wstring(id) + L"_" + held_start + L"\\app_wait.dll";
    };
  }
  // The first file of a cache-mode first start: in its staging folder,
  // "<cache folder>.<process id>_<time>" beside the cache folder; "" while
  // there is no such folder.
  std::function<std::wstring(DWORD)> cache_first_file(const std::wstring& product) {
    wchar_t local[MAX_PATH] = {};
    SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, local);
    std::wstring folder = std::wstring(local) + L"\\" + ui_company + L"\\" + product;
    return [folder](DWORD id) {
      WIN32_FIND_DATAW found;
      std::wstring pattern = folder + L"\\onefile_*." + std::to_wstring(id) + L"_*";
      HANDLE search = FindFirstFileW(pattern.c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) return std::wstring();
      std::wstring file;
      do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          file = folder + L"\\" + found.cFileName + L"\\app_wait.dll";
      } while (file.empty() && FindNextFileW(search, &found));
      FindClose(search);
      return file;
    };
  }

  void start_in_background(Background* b, const std::wstring& exe, Launch launch) {
    launch.before_resume = note_id;
    launch.before_resume_context = b;
    b->thread = std::thread([this, b, exe, launch] {
      b->result = start(exe, launch);
      b->done = true;
    });
  }
};

// A start that fails where nobody reads its line shows the line in a box
// titled with the product's name, in either role and in cache mode, and ends
// with the launcher's code once the box is closed.
TEST_F(Ui, ErrorNobodyWouldSeeShowsABox) {
  const DWORD bad_format = ERROR_BAD_EXE_FORMAT;
  std::string text = system_text(bad_format);
  text = text.substr(0, text.find_last_not_of("\r\n") + 1);
  std::wstring blocker = temp + L"\\plain-file";
  std::string error;
  ASSERT_TRUE(write_file(blocker, "in the way", &error)) << error;
  const struct {
    const char* what;
    std::string payload;
    uint16_t mode;
    std::vector<std::wstring> set;
    std::string message;  // "{TEMP}" stands for the test's temporary folder
  } cases[] = {
      {"damaged payload (parent, standard output)",
       damaged(echo_payload()),
       0,
       {},
       "Error, couldn't decode attached data."},
      {"main library not an image (child)",
       payload_of({{L"app.dll", "not a DLL"}}),
       0,
       {},
       "Error, load DLL. ([Error " + std::to_string(bad_format) + "] " + text + ")"},
      {"temporary folder below a file (standard error, a path)",
       echo_payload(),
       0,
       {L"TMP=" + blocker + L"\\sub", L"TEMP=" + blocker + L"\\sub"},
       "Error, failed to open '{TEMP}\\plain-file\\sub\\onefile_"},
      {"cache mode",
       raw_payload(archive_entry(u"app.dll", "MZ")),
       1,
       {},
       "Error, attached data carries no fingerprint."},
      {"an unpack folder that names a variable not set (both ways out)",
       echo_payload(),
       0,
       {L"KAPRIX_ONEFILE_UNPACK_DIR=%UI_BOX_NOPE%\\x"},
       "Error, unpack folder template '%UI_BOX_NOPE%\\x' from KAPRIX_ONEFILE_UNPACK_DIR names the "
       "variable %UI_BOX_NOPE%, which is not set; choose another folder with kaprix-pack "
       "--unpack-dir or the variable KAPRIX_ONEFILE_UNPACK_DIR"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring product = L"Kaprix UI Box " + std::to_wstring(k++);
    std::wstring exe = make_ui(windowed(), c.payload, product, c.mode);
    Launch l;
    l.no_std_handles = true;
    l.set = c.set;
    Background b;
    start_in_background(&b, exe, l);
    HWND box = wait_for_window(product, L"#32770", 60000);
    ASSERT_NE(box, (HWND)NULL) << "no box appeared";
    std::string shown = utf8(box_message(box));
    std::string expected = c.message;
    size_t at = expected.find("{TEMP}");
    if (at != std::string::npos) expected.replace(at, 6, utf8(temp));
    if (c.message.back() == '_')
      EXPECT_EQ(shown.substr(0, expected.size()), expected) << shown;
    else
      EXPECT_EQ(shown, expected);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    b.thread.join();
    EXPECT_EQ(b.result.exit_code, 2u);
    EXPECT_FALSE(b.result.timed_out);
  }
}

// No box where a box would hold up whoever started the launcher or where
// the launcher's line reaches someone: a redirected stream, the console
// launcher, boxes turned off by the packer or by the variable, and an exit
// code that is the application's own. Any window of the product's name that
// appears is noted (and closed, so that the run ends).
TEST_F(Ui, NoBoxWhereSomebodyReadsTheLineOrBoxesAreOff) {
  const struct {
    const char* what;
    bool console_launcher;
    uint32_t flags;
    std::vector<std::wstring> set;
    bool no_handles;
    bool application_code;  // a sound payload whose application ends with 2
  } cases[] = {
      {"standard streams redirected", false, 0, {}, false, false},
      {"console launcher", true, 0, {}, true, false},
      {"turned off when packed", false, no_boxes_flag, {}, true, false},
      {"turned off by the variable", false, 0, {L"KAPRIX_ONEFILE_NO_BOXES=1"}, true, false},
      {"the application's own exit code", false, 0, {}, true, true},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring product = L"Kaprix UI No Box " + std::to_wstring(k++);
    std::wstring exe =
        make_ui(c.console_launcher ? console() : windowed(),
                c.application_code ? echo_payload() : damaged(echo_payload()), product, 0, c.flags);
    Launch l;
    l.no_std_handles = c.no_handles;
    l.set = c.set;
    if (c.application_code) l.args = {L"--exit=2"};
    l.timeout_ms = 30000;
    Background b;
    start_in_background(&b, exe, l);
    int seen = 0;
    while (!b.done) {
      for (HWND window : windows_titled(product)) {
        seen++;
        PostMessageW(window, WM_COMMAND, IDOK, 0);
      }
      Sleep(20);
    }
    b.thread.join();
    EXPECT_EQ(seen, 0);
    EXPECT_FALSE(b.result.timed_out);
    EXPECT_EQ(b.result.exit_code, 2u);
    if (!c.no_handles) {
      EXPECT_EQ(b.result.out, "Error, couldn't decode attached data.\n");
    }
  }
}

// The trace on standard error: each stage of both roles, in order, with the
// facts a person looking into a start wants (how the role was decided, the
// folder, what was unpacked, the child's id, the sweep's decisions, the
// cleanup); the application's own output is untouched.
TEST_F(Ui, TraceNamesEachStageInOrder) {
  std::vector<File> files = {{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))},
                             {L"lib\\one.txt", "one"},
                             {L"lib\\deep\\two.bin", std::string(70000, 't')}};
  std::wstring exe = make_ui(windowed(), payload_of(files), L"Kaprix UI Trace");
  // A folder a killed run left, for the sweep to decide on.
  std::string error;
  ASSERT_TRUE(CreateDirectoryW((temp + L"\\onefile_1_2").c_str(), NULL));
  ASSERT_TRUE(write_file(temp + L"\\onefile_1_2.lock", "", &error)) << error;
  Launch l;
  l.set = {L"KAPRIX_ONEFILE_TRACE=1"};
  l.args = {L"--exit=5"};
  RunResult r = start(exe, l);
  EXPECT_EQ(r.exit_code, 5u);
  EXPECT_EQ(r.out.substr(0, 7), "argc=2\n");
  std::vector<TraceLine> all = trace_lines(r.err);
  std::vector<TraceLine> parent = of_process(all, r.process_id);
  std::string started = line_text(parent, "child", "started, process id ");
  ASSERT_NE(started, "<none>") << r.err;
  unsigned long child_id = std::stoul(started.substr(20));
  std::vector<TraceLine> child = of_process(all, child_id);
  EXPECT_EQ(parent.size() + child.size(), all.size()) << "lines of a third process";

  EXPECT_TRUE(in_order(topic_order(parent), {"trace", "role", "start", "payload", "folder",
                                             "unpack", "child", "cleanup"}))
      << r.err;
  EXPECT_TRUE(in_order(topic_order(child), {"trace", "role", "start", "payload", "entry"}))
      << r.err;
  EXPECT_EQ(parent.back().role, "parent");
  EXPECT_EQ(child.back().role, "child");

  std::string folder = utf8(temp) + "\\onefile_" + std::to_string(r.process_id) + "_";
  EXPECT_EQ(line_text(parent, "role", "first instance: KAPRIX_ONEFILE_PARENT is not set"),
            "first instance: KAPRIX_ONEFILE_PARENT is not set");
  EXPECT_NE(
      line_text(child, "role",
                "second instance: KAPRIX_ONEFILE_PARENT=" + std::to_string(r.process_id) + " runs"),
      "<none>");
  EXPECT_NE(line_text(parent, "folder", "made " + folder), "<none>");
  EXPECT_NE(line_text(parent, "payload", "frame 1 at byte 3: "), "<none>");
  EXPECT_NE(line_text(parent, "unpack", "folder " + folder), "<none>");
  size_t bytes = files[0].content.size() + 3 + 70000;
  EXPECT_NE(
      line_text(parent, "unpack", "done: 3 files, " + std::to_string(bytes) + " bytes, 2 folders"),
      "<none>")
      << r.err;
  EXPECT_NE(line_text(parent, "sweep", "onefile_1_2.lock: removed 0 files, 1 folders"), "<none>")
      << r.err;
  EXPECT_NE(line_text(parent, "child", "ended with exit code 5 (0x5)"), "<none>");
  EXPECT_NE(line_text(parent, "cleanup", "removed 3 files, 3 folders"), "<none>") << r.err;
  EXPECT_NE(line_text(child, "entry", "calling run_code with 2 arguments"), "<none>");
  EXPECT_TRUE(leftovers().empty());
}

// Off by default: nothing is written unless the variable asks for it.
TEST_F(Ui, TraceIsSilentWhenOff) {
  std::wstring exe = make_ui(windowed(), echo_payload(), L"Kaprix UI Quiet");
  for (const wchar_t* value : {L"", L"0"}) {
    SCOPED_TRACE(utf8(value));
    Launch l;
    l.set = {std::wstring(L"KAPRIX_ONEFILE_TRACE=") + value};
    RunResult r = start(exe, l);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.err, "");
  }
  Launch unset;
  unset.unset = {L"KAPRIX_ONEFILE_TRACE"};
  RunResult r = start(exe, unset);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.err, "");
}

// Where standard error leads nowhere the trace goes to a file: the one the
// variable names, or for "1" the run's own file in the temporary folder.
// Both processes of the run append to it.
TEST_F(Ui, TraceGoesToAFileWhenAsked) {
  std::wstring exe = make_ui(windowed(), echo_payload(), L"Kaprix UI Trace File");
  std::wstring named = dir + L"\\named trace.txt";
  const struct {
    const char* what;
    std::wstring value;
    bool no_handles;
  } cases[] = {
      {"a file named, standard error redirected", named, false},
      {"\"1\", no standard handles", L"1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Launch l;
    l.set = {L"KAPRIX_ONEFILE_TRACE=" + c.value};
    l.no_std_handles = c.no_handles;
    RunResult r = start(exe, l);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.err, "");
    std::wstring file = c.value == L"1"
                            ? temp + L"\\kaprix-trace-" + std::to_wstring(r.process_id) + L".txt"
                            : named;
    std::vector<TraceLine> lines = trace_lines(read_or_fail(file));
    std::vector<std::string> roles;
    for (const TraceLine& line : lines)
      if (std::find(roles.begin(), roles.end(), line.role) == roles.end())
        roles.push_back(line.role);
    EXPECT_EQ(roles, (std::vector<std::string>{"start", "parent", "child"}));
    EXPECT_NE(
        line_text(lines, "trace", c.value == L"1" ? "to the default file" : "to the file named"),
        "<none>");
    ASSERT_TRUE(DeleteFileW(file.c_str()));
    EXPECT_TRUE(leftovers().empty());
  }
}

// A failed start says in the trace what went wrong and why no box was shown.
TEST_F(Ui, TraceOfAFailedStart) {
  std::wstring exe = make_ui(windowed(), damaged(echo_payload()), L"Kaprix UI Trace Error");
  Launch l;
  l.set = {L"KAPRIX_ONEFILE_TRACE=1"};
  RunResult r = start(exe, l);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, couldn't decode attached data.\n");
  std::vector<TraceLine> lines = trace_lines(r.err);
  EXPECT_TRUE(in_order(topic_order(lines), {"trace", "start", "payload", "error", "box", "exit"}))
      << r.err;
  EXPECT_NE(line_text(lines, "error", "Error, couldn't decode attached data. (on standard output)"),
            "<none>");
  EXPECT_NE(line_text(lines, "box", "not shown: standard error leads somewhere"), "<none>");
  EXPECT_NE(line_text(lines, "exit", "code 2"), "<none>");
}

// A long unpacking shows the progress window: the product's name, a bar
// between 0 and its whole, never activated; it is gone once the application
// runs (its main library takes a while to load here, so the window stays
// long enough to be looked at). In temp mode the window is the parent's and
// the child tells it; in cache mode the same process unpacks and runs.
TEST_F(Ui, ProgressWindowDuringALongUnpackGoneOnceTheApplicationRuns) {
  std::string payload = long_payload();
  const struct {
    const char* what;
    uint16_t mode;
  } cases[] = {{"temp mode", 0}, {"cache mode", 1}};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring product = L"Kaprix UI Progress " + std::to_wstring(k);
    std::wstring exe = make_ui(windowed(), payload, product, c.mode);
    std::wstring log = dir + L"\\app" + std::to_wstring(k) + L".log";
    std::wstring until = dir + L"\\end" + std::to_wstring(k++);
    Launch l;
    l.args = {L"--log=" + log, L"--until=" + until, L"--load-ms=1500"};
    l.set = {L"KAPRIX_ONEFILE_TRACE=1", std::wstring(L"KAPRIX_ONEFILE_START=") + held_start};
    Background b;
    start_held(&b, exe, l, c.mode == 1 ? cache_first_file(product) : temp_first_file());
    HWND window = wait_for_window(product, L"KaprixProgress", 10000);
    if (window == NULL) {
      std::string error;
      write_file(until, "", &error);
      b.thread.join();
      FAIL() << "no progress window appeared\n" << b.result.err;
    }
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(owner, b.process_id.load());
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    EXPECT_NE(GetForegroundWindow(), window);
    std::vector<HWND> bars;
    for (HWND child : children_of(window))
      if (class_of(child) == L"msctls_progress32") bars.push_back(child);
    // Not an assertion: the application waits for the test's word to end.
    EXPECT_EQ(bars.size(), 1u);
    if (bars.size() == 1) {
      LRESULT position = SendMessageW(bars[0], PBM_GETPOS, 0, 0);
      EXPECT_GE(position, 0);
      EXPECT_LE(position, 1000);
      EXPECT_EQ(SendMessageW(bars[0], PBM_GETRANGE, FALSE, 0), 1000);
    }
    // The application's "ready": run_code has begun.
    std::string logged;
    for (int i = 0; i < 3000 && logged.find("ready ") == std::string::npos; i++) {
      Sleep(20);
      std::string error;
      read_file(log, &logged, &error);
    }
    EXPECT_NE(logged.find("ready "), std::string::npos);
    EXPECT_TRUE(wait_until_gone(window, 5000)) << "the window outlived the application's start";
    std::string error;
    ASSERT_TRUE(write_file(until, "", &error)) << error;
    b.thread.join();
    EXPECT_EQ(b.result.exit_code, 0u);
    std::vector<TraceLine> lines = trace_lines(b.result.err);
    EXPECT_NE(line_text(lines, "progress", "shown"), "<none>") << b.result.err;
    EXPECT_NE(line_text(lines, "progress", "closed: the application starts"), "<none>")
        << b.result.err;
  }
}

// The packer's splash image takes the bar's place, at its own size; a person
// (here the test) may close it, and the run goes on as if it were still there.
// An image the codecs cannot read leaves the plain window.
TEST_F(Ui, SplashImageInsteadOfTheBar) {
  std::string payload = long_payload();
  std::string image = png_image(120, 80, [](uint32_t x, uint32_t y) {
    return Rgba{static_cast<uint8_t>(2 * x), static_cast<uint8_t>(3 * y), 200,
                static_cast<uint8_t>(x < 10 ? 0 : 255)};
  });
  const struct {
    const char* what;
    std::string png;
    bool shown;
  } cases[] = {{"a sound image", image, true},
               {"a damaged image", image.substr(0, image.size() / 2), false}};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring product = L"Kaprix UI Splash " + std::to_wstring(k++);
    std::wstring exe = make_ui(windowed(), payload, product, 0, 0, {{rcdata, splash_id, c.png}});
    Launch l;
    l.args = {L"--load-ms=1500"};
    l.set = {L"KAPRIX_ONEFILE_TRACE=1", std::wstring(L"KAPRIX_ONEFILE_START=") + held_start};
    Background b;
    start_held(&b, exe, l, temp_first_file());
    HWND window = wait_for_window(product, L"KaprixProgress", 10000);
    ASSERT_NE(window, (HWND)NULL) << "no window appeared";
    RECT rect = {};
    GetWindowRect(window, &rect);
    bool bar = false;
    for (HWND child : children_of(window)) bar = bar || class_of(child) == L"msctls_progress32";
    if (c.shown) {
      EXPECT_EQ(rect.right - rect.left, 120);
      EXPECT_EQ(rect.bottom - rect.top, 80);
      EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
    }
    EXPECT_EQ(bar, !c.shown);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until_gone(window, 5000));
    b.thread.join();
    EXPECT_EQ(b.result.exit_code, 0u);
    std::vector<TraceLine> lines = trace_lines(b.result.err);
    EXPECT_EQ(line_text(lines, "progress", "splash image of 120 x 80 pixels") != "<none>", c.shown)
        << b.result.err;
    EXPECT_TRUE(leftovers().empty());
  }
}

// No progress window for the console launcher or with boxes turned off, even
// when the unpacking runs long, nor for an unpacking done before the delay.
// Nor a progress line from the console launcher whose standard error is
// redirected (here to a pipe): standard error holds the trace's lines alone.
// The trace says why.
TEST_F(Ui, NoProgressWindowOrLine) {
  std::string payload = long_payload();
  const struct {
    const char* what;
    bool console_launcher;
    uint32_t flags;
    std::vector<std::wstring> set;
    bool small;
    const char* decision;  // the trace's "progress" line, or "<none>"
  } cases[] = {
      {"console launcher", true, 0, {}, false, "no line: standard error is not a console"},
      {"boxes turned off when packed", false, no_boxes_flag, {}, false, "not shown: boxes are off"},
      {"boxes turned off by the variable",
       false,
       0,
       {L"KAPRIX_ONEFILE_NO_BOXES=yes"},
       false,
       "not shown: boxes are off"},
      {"a short unpacking", false, 0, {}, true, "<none>"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring product = L"Kaprix UI No Progress " + std::to_wstring(k++);
    std::wstring exe =
        make_ui(c.console_launcher ? console() : windowed(),
                c.small ? payload_of({{L"app_wait.dll", read_or_fail(app_path(L"app_wait.dll"))}})
                        : payload,
                product, 0, c.flags);
    Launch l;
    l.set = c.set;
    l.set.push_back(L"KAPRIX_ONEFILE_TRACE=1");
    l.set.push_back(std::wstring(L"KAPRIX_ONEFILE_START=") + held_start);
    Background b;
    if (c.small)
      start_in_background(&b, exe, l);
    else
      start_held(&b, exe, l, temp_first_file());
    int seen = 0;
    while (!b.done) {
      seen += static_cast<int>(windows_titled(product).size());
      Sleep(20);
    }
    b.thread.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(b.result.exit_code, 0u);
    EXPECT_EQ(line_text(trace_lines(b.result.err), "progress", ""), c.decision) << b.result.err;
  }
}

}  // namespace
