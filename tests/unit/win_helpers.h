// Shared pieces of the Windows in-process tests: temporary folders, files, and
// starting a copy of the test binary that just sleeps (a live process to point
// KAPRIX_ONEFILE_PARENT at).
#pragma once

#include <windows.h>

#include <string>

std::wstring make_temp_folder(const wchar_t* tag);
void remove_tree(const std::wstring& path);
bool path_exists(const std::wstring& path);
bool is_directory(const std::wstring& path);
std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& content);
std::wstring own_module_path();
// Starts exe with "--sleep-ms=N"; returns the process information (both handles).
PROCESS_INFORMATION start_sleeper(const std::wstring& exe, unsigned milliseconds);
void end_sleeper(PROCESS_INFORMATION& process);
// Saves and restores an environment variable around a test.
struct saved_variable {
  std::wstring name;
  std::wstring value;
  bool present;
  explicit saved_variable(const wchar_t* variable);
  ~saved_variable();
};
