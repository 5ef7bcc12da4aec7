// Main library for end-to-end tests of the launcher: reports what the
// application receives (its arguments, the launcher's four variables, the
// folder it was loaded from) as UTF-8 lines on standard output, and returns
// the exit code asked for, all 32 bits of it.
//
//   argc=N
//   [argv0]            one line per argument, in brackets
//   NAME=[value]       or "NAME unset", for the four KAPRIX_ variables
//   DLL_DIRECTORY=[folder of this DLL]
// Options among the arguments: --exit=N (decimal, negative or 0x hex),
// --env=NAME (one more variable line), --cwd (CWD=[...] line),
// --err=TEXT (TEXT and a line feed on standard error).
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "app_common.h"

using namespace app_common;

namespace {

void value_line(const wchar_t* name, const wchar_t* value) {
    write_wide(out(), name);
    write_ascii(out(), "=[");
    write_wide(out(), value);
    write_ascii(out(), "]\n");
}

void variable_line(const wchar_t* name) {
    static wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        write_wide(out(), name);
        write_ascii(out(), " unset\n");
    } else if (n < 32768) {
        value_line(name, value);
    } else {
        write_wide(out(), name);
        write_ascii(out(), " too long\n");
    }
}

void own_directory_line() {
    HMODULE self = NULL;
    static wchar_t path[32768];
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&own_directory_line), &self))
        return;
    DWORD n = GetModuleFileNameW(self, path, 32768);
    if (n == 0 || n >= 32768) return;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash) *slash = 0;
    value_line(L"DLL_DIRECTORY", path);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
    unsigned long code = 0;
    char count[32];
    snprintf(count, sizeof count, "argc=%d\n", argc);
    write_ascii(out(), count);
    for (int i = 0; i < argc; ++i) {
        write_ascii(out(), "[");
        write_wide(out(), argv[i]);
        write_ascii(out(), "]\n");
    }
    variable_line(L"KAPRIX_ONEFILE_PARENT");
    variable_line(L"KAPRIX_ONEFILE_START");
    variable_line(L"KAPRIX_ONEFILE_DIRECTORY");
    variable_line(L"KAPRIX_ORIGINAL_ARGV0");
    own_directory_line();
    for (int i = 1; i < argc; ++i) {
        const wchar_t* rest = NULL;
        if (has_prefix(argv[i], L"--exit=", &rest)) {
            if (!parse_u32(rest, &code)) {
                write_ascii(err(), "app_echo: bad --exit value\n");
                return 121;
            }
        } else if (has_prefix(argv[i], L"--env=", &rest)) {
            variable_line(rest);
        } else if (wcscmp(argv[i], L"--cwd") == 0) {
            static wchar_t dir[32768];
            DWORD n = GetCurrentDirectoryW(32768, dir);
            if (n > 0 && n < 32768) value_line(L"CWD", dir);
        } else if (has_prefix(argv[i], L"--err=", &rest)) {
            write_wide(err(), rest);
            write_ascii(err(), "\n");
        }
    }
    return static_cast<int>(code);
}
