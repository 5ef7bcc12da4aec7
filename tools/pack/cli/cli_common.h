// What the two command-line tools share: number parsing and printing, the
// listing of a payload or packed executable, and the path checks that keep an
// output from landing on one of the inputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A decimal whole number within -1000000..1000000.
bool parse_int(const char* text, int* value);

// 12345678 -> "12,345,678".
std::string thousands(std::uint64_t v);

// A count and its noun: (1, "file", "files") -> "1 file", 12345 -> "12,345 files".
std::string count_of(std::uint64_t n, const char* one, const char* many);

// Lists a payload file or a packed executable on standard output (warnings and
// the error on standard error, prefixed with `tool`); 0 when it is sound, 2
// when it is broken or unreadable.
int run_list(const char* tool, const std::filesystem::path& file, bool quiet);

// True when `inner` lies inside the folder `outer` or is that folder (both made
// absolute and free of "..", without following links that do not exist yet).
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True when the two paths name the same file (the same path after making both
// absolute, or the same file on disk).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

#ifdef _WIN32
// The wide command line as UTF-8: the narrow argv of a Windows program holds
// the ANSI code page, which cannot carry every file name.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif
