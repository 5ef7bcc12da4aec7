// The kit's launchers; see kit_launcher.h.
#include "tools/pack/image/kit_launcher.h"

#include "tools/pack/write/entry_name.h"

#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

// The folder of this executable: the kit's launchers are found beside it.
static fs::path own_folder() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  // The length rule: a path that does not fit is cut and the full size returned.
  const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return fs::path();
  path.resize(length);
  return fs::path(path).parent_path();
#else
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
#endif
}

// Installed: bin/ beside share/kaprix/; the Windows build tree: bin/ beside
// kit/; the host build tree: host/bin/ and win/kit/ under one build folder.
bool default_launcher(bool console, const fs::path& kit, fs::path* launcher, std::string* error) {
  const char* name = console ? "launcher-console.exe" : "launcher.exe";
  const fs::path here = own_folder();
  std::vector<fs::path> folders = {here / ".." / "share" / "kaprix", here / ".." / "kit",
                                   here / ".." / ".." / "win" / "kit"};
  if (!kit.empty()) folders = {kit};
  std::string looked;
  for (const fs::path& dir : folders) {
    const fs::path candidate = (dir / name).lexically_normal();
    std::error_code ec;
    if ((!here.empty() || !kit.empty()) && fs::is_regular_file(candidate, ec)) {
      *launcher = candidate;
      return true;
    }
    looked += (looked.empty() ? "" : ", ") + quoted_for_message(candidate.u8string());
  }
  *error = std::string("no ") + name + " found (looked at " + looked + ")" +
           (kit.empty() ? "; name the kit's folder with --kit" : "");
  return false;
}
