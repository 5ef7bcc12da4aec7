// Win32 side of the file helpers (see test_files.h).
#include "test_files.h"

#include <aclapi.h>

#include <algorithm>

#include "process.h"

namespace kaprix_test {

namespace {

// All threads share this through InterlockedIncrement, so two calls never get the same number.
LONG temp_counter = 0;

// Formats "what 'path': reason", with the path in UTF-8.
std::string failure(const char* what, const std::wstring& path, DWORD code) {
  return std::string(what) + " '" + utf8(path) + "': " + describe_error(code);
}

bool list_into(const std::wstring& root, const std::wstring& relative,
               std::vector<TreeEntry>* entries, std::string* error) {
  // Entry names stay relative to root and are joined with backslashes; the top level has no
  // prefix.
  std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    *error = failure("cannot list", folder, e);
    return false;
  }
  bool ok = true;
  do {
    std::wstring name = data.cFileName;
    // continue in a do-while jumps to the condition, so FindNextFileW still moves past these.
    if (name == L"." || name == L"..") continue;
    TreeEntry entry;
    entry.name = relative.empty() ? name : relative + L"\\" + name;
    entry.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (entry.is_directory) {
      // A folder is recorded before its contents, then walked recursively.
      entries->push_back(entry);
      if (!list_into(root, entry.name, entries, error)) ok = false;
    } else {
      std::string bytes;
      // Files are read whole to get their size and hash; a read failure leaves the file out and
      // stops the walk.
      if (!read_file(root + L"\\" + entry.name, &bytes, error)) {
        ok = false;
      } else {
        entry.size = bytes.size();
        entry.hash = fnv1a64(bytes);
        entries->push_back(entry);
      }
    }
  } while (ok && FindNextFileW(find, &data));
  FindClose(find);
  return ok;
}

}  // namespace

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call measures and the second converts; a zero result gives an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL,
                              NULL);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, NULL,
                        NULL);
  return out;
}

std::wstring from_utf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  // Same two-pass scheme as utf8, in the other direction.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::wstring make_temp_dir(const std::wstring& prefix) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // When the buffer is too small the call returns the size it needs, so n above MAX_PATH means the
  // path did not fit.
  if (n == 0 || n > MAX_PATH) return std::wstring();
  std::wstring base(temp, n);
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  // Process id and a counter make names unique within a run; the tick
  // count keeps a later run from meeting a folder an earlier one left.
  for (int attempt = 0; attempt < 100; ++attempt) {
    LONG k = InterlockedIncrement(&temp_counter);
    std::wstring path = base + L"\\" + prefix + L"_" + std::to_wstring(GetCurrentProcessId()) +
                        L"_" + std::to_wstring(k) + L"_" + std::to_wstring(GetTickCount64());
    if (CreateDirectoryW(path.c_str(), NULL)) return path;
    // Any error other than a name clash ends the attempts; a clash retries with the next counter
    // value, up to 100 times.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
  }
  return std::wstring();
}

bool remove_tree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A path that is already gone counts as removed.
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // Read-only entries are made writable first, since deletion refuses them.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // A reparse point is removed itself, never followed into.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        // Failures on children are not checked here; the final existence test on this folder
        // reports them.
        if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
  // Success is judged only by whether the path still exists afterwards.
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool read_file(const std::wstring& path, std::string* bytes, std::string* error) {
  bytes->clear();
  // Sharing every access lets this read files that other handles hold open for writing or
  // deletion.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    *error = failure("cannot open", path, e);
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    *error = failure("cannot size", path, e);
    return false;
  }
  bytes->resize(static_cast<size_t>(size.QuadPart));
  size_t at = 0;
  while (at < bytes->size()) {
    // Chunks of at most 1 MiB keep each request within a DWORD.
    DWORD chunk =
        bytes->size() - at > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes->size() - at);
    DWORD got = 0;
    if (!ReadFile(h, &(*bytes)[at], chunk, &got, NULL)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      *error = failure("cannot read", path, e);
      return false;
    }
    // A zero-byte read means end of file, for example if the file shrank; the resize below then
    // keeps only the bytes actually read.
    if (got == 0) break;
    at += got;
  }
  bytes->resize(at);
  CloseHandle(h);
  return true;
}

bool write_file(const std::wstring& path, const std::string& bytes, std::string* error) {
  // CREATE_ALWAYS replaces any existing file, and share mode 0 keeps other handles out while
  // writing.
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    *error = failure("cannot create", path, e);
    return false;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    DWORD chunk =
        bytes.size() - at > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size() - at);
    DWORD put = 0;
    // A zero-byte write counts as a failure, so the loop cannot spin forever.
    if (!WriteFile(h, bytes.data() + at, chunk, &put, NULL) || put == 0) {
      DWORD e = GetLastError();
      CloseHandle(h);
      *error = failure("cannot write", path, e);
      return false;
    }
    at += put;
  }
  // A failed close is reported the same way as a failed write.
  if (!CloseHandle(h)) {
    DWORD e = GetLastError();
    *error = failure("cannot close", path, e);
    return false;
  }
  return true;
}

// Any failure to read attributes, not only absence, gives false.
bool path_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  // A folder that cannot be listed gives the same empty result as an empty folder.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  // Names are sorted by code unit value, so the order is case-sensitive.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_directory(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool list_tree(const std::wstring& root, std::vector<TreeEntry>* entries, std::string* error) {
  entries->clear();
  // The results are sorted afterwards, so their order does not depend on the system's listing
  // order; folder "a" sorts before "a\b".
  if (!list_into(root, std::wstring(), entries, error)) return false;
  std::sort(entries->begin(), entries->end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
  return true;
}

uint64_t fnv1a64(const std::string& bytes) {
  // Each byte is XORed in and then multiplied, wrapping at 64 bits; empty input returns the
  // starting value.
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string file_content(const std::wstring& path) {
  std::string bytes, error;
  // Any failure gives "<missing>", so a comparison still fails and shows the absence.
  return read_file(path, &bytes, &error) ? bytes : "<missing>";
}

std::wstring module_path() {
  // 32,768 units hold the longest path the system has; a result equal to the
  // size means it was cut short.
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(NULL, &path[0], static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return std::wstring();
  path.resize(n);
  return path;
}

std::wstring module_directory() {
  std::wstring path = module_path();
  // Either slash counts as a separator; a path with neither gives an empty string.
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Returns an empty string when every check passes; otherwise each problem is prefixed with the
// quoted path and ends in "; ".
std::string owner_only_problems(const std::wstring& path, bool top) {
  const std::string where = "'" + utf8(path) + "': ";
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[512];
  DWORD needed = 0;
  // The current user's SID comes from the process token, read into a fixed 512-byte buffer.
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS ||
      dacl == nullptr)
    return where + "no access list";
  unsigned char system_sid[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_sid;
  // The local system account is needed only for the Wine exemption below.
  CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size);
  std::string problems;
  bool user_seen = false;
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
      problems += where + "entry " + std::to_string(i) + " unreadable; ";
      continue;
    }
    // Only allow entries are judged; deny entries and other types are skipped.
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &ace->SidStart;
    if (EqualSid(sid, user)) {
      user_seen = true;
      // The user must hold every FILE_ALL_ACCESS bit.
      if ((ace->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS)
        problems += where + "the user lacks full access; ";
      // Handed down to every folder and file made below it.
      if (top && !running_under_wine() &&
          (ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) !=
              (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))
        problems += where + "the user's entry is not handed down; ";
    } else if (!(running_under_wine() && EqualSid(sid, system_sid))) {
      // Any other account is reported by entry index; under Wine the local system account is
      // exempt.
      problems += where + "entry " + std::to_string(i) + " grants another account; ";
    }
  }
  // The user must appear in at least one allow entry.
  if (!user_seen) problems += where + "no entry for the user; ";
  // Protection is checked only for the top path, and not under Wine.
  if (top && !running_under_wine()) {
    // Nothing the folder above grants reaches in.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !(control & SE_DACL_PROTECTED))
      problems += where + "the list is not protected; ";
  }
  // dacl points into the descriptor, so neither is used after it is freed here.
  LocalFree(descriptor);
  return problems;
}

}  // namespace kaprix_test
