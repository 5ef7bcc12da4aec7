// See win_helpers.h.
#include "tests/unit/win_helpers.h"

#include <psapi.h>
#include <shellapi.h>

#include <vector>

std::wstring make_temp_folder(const wchar_t* tag) {
  // The counter keeps the names distinct within one process, and the process id keeps them
  // distinct between test binaries running at once.
  static unsigned counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp) + L"kaprix_unit_" + tag + L"_" +
                      std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
  // Clears anything already at the path, so the folder starts empty.
  remove_tree(path);
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

void remove_tree(const std::wstring& path) {
  std::vector<wchar_t> from(path.begin(), path.end());
  from.push_back(0);
  // SHFileOperationW reads pFrom as a list of names: one zero ends the name, the second ends the
  // list.
  from.push_back(0);
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.data();
  // No progress window, confirmation or error dialog, so a failure never waits on a user.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  SHFileOperationW(&operation);
}

bool path_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string read_file(const std::wstring& path) {
  std::string content;
  // Sharing write lets the file be read while another handle still writes it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[65536];
  DWORD got = 0;
  // ReadFile reports zero bytes at the end of the file, which ends the loop.
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    content.append(buffer, got);
  CloseHandle(file);
  return content;
}

void write_file(const std::wstring& path, const std::string& content) {
  // CREATE_ALWAYS replaces any existing file, so the content is the whole file afterwards.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::wstring own_module_path() {
  wchar_t path[4096];
  // A null module names the running executable, and the length counts the units copied without the
  // zero.
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  return std::wstring(path, length);
}

PROCESS_INFORMATION start_sleeper(const std::wstring& exe, unsigned milliseconds) {
  std::wstring line = L"\"" + exe + L"\" --sleep-ms=" + std::to_wstring(milliseconds);
  // CreateProcessW may change the command line in place, so it gets a writable copy.
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  CreateProcessW(exe.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                 &startup, &process);
  // A process that has just been created may not list its main module yet; wait
  // until another process can ask for it, as the launcher's child will.
  for (int i = 0; i < 500 && process.hProcess != nullptr && milliseconds > 0; i++) {
    wchar_t image[4096];
    if (K32GetModuleFileNameExW(process.hProcess, nullptr, image, 4096) > 0) break;
    Sleep(10);
  }
  return process;
}

void end_sleeper(PROCESS_INFORMATION& process) {
  if (process.hProcess != nullptr) {
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Clearing the handle makes a second call do nothing.
    process.hProcess = nullptr;
  }
}

saved_variable::saved_variable(const wchar_t* variable) : name(variable) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(variable, buffer, 32768);
  // GetEnvironmentVariableW returns 0 for both an unset and an empty variable, so only the last
  // error tells them apart.
  present = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  // A length of 32768 or more is the size the value would need rather than units copied, so no
  // units are taken.
  value.assign(buffer, length < 32768 ? length : 0);
}

saved_variable::~saved_variable() {
  // A null value removes the variable, so one that was absent is absent again.
  SetEnvironmentVariableW(name.c_str(), present ? value.c_str() : nullptr);
}
