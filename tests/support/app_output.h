// Reading what the test applications print (app_echo and friends): their
// "NAME=[value]" and "FILE=[name] size=... fnv=..." lines, and the system's own
// error texts that the launcher's reports quote.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kaprix_test {

// Every line of out that begins with prefix (a trailing CR dropped), sorted.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix);

// The line an application prints for an unpacked file with its --list option.
std::string file_line(const std::string& name, const std::string& content);

// The same lines for every file under root as it is on disk (left_out, a name
// relative to root, not among them), sorted; a root that cannot be listed gives
// one line saying so, which no list of files matches.
std::vector<std::string> file_lines_under(const std::wstring& root,
                                          const std::wstring& left_out = L"");

// The system's text for code, asked for exactly as the launcher asks for it
// (US English, the text's own line end kept); empty when there is none.
std::string system_text(DWORD code);

}  // namespace kaprix_test
