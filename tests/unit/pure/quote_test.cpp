// Argument quoting as a table: each argument's exact encoding, and (on Windows) the
// system's own splitter giving the argument back unchanged.
#include <string>
#include <vector>

#include "base/process_end.h"
#include "exec/quote.h"
#include "tests/unit/stop_seam.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

typedef std::basic_string<wchar16> text16;

struct quote_case {
  const wchar16* argument;
  const wchar16* encoded;
};

const quote_case quote_cases[] = {
    {W16("plain"), W16("plain")},
    {W16("a b"), W16("\"a b\"")},
    {W16("a\tb"), W16("\"a\tb\"")},
    {W16("a\nb"), W16("\"a\nb\"")},
    {W16("a\vb"), W16("\"a\vb\"")},
    {W16("a\"b"), W16("\"a\\\"b\"")},
    {W16("a b\\\\"), W16("\"a b\\\\\\\\\"")},  // two trailing backslashes become four
    {W16("a\\\"b"), W16("\"a\\\\\\\"b\"")},    // one backslash before a quote becomes three
    {W16("C:\\dir\\"), W16("C:\\dir\\")},      // no trigger: unchanged, single backslash kept
    {W16("a\rb"), W16("a\rb")},                // carriage return is no trigger
    {W16("a\fb"), W16("a\fb")},                // nor is form feed
    {W16("*.txt"), W16("*.txt")},
    {W16("\u00e9t\u00e9 \u65e5\u672c"), W16("\"\u00e9t\u00e9 \u65e5\u672c\"")},
    {W16(""), W16("\"\"")},  // an empty argument is kept
    {W16("\""), W16("\"\\\"\"")},
    {W16("\\\\server\\share dir\\"), W16("\"\\\\server\\share dir\\\\\"")},
    {W16("C:\\Program Files\\app.exe"), W16("\"C:\\Program Files\\app.exe\"")},
};

TEST(ArgumentQuoting, EncodesEachCaseExactly) {
  for (const auto& c : quote_cases) {
    wchar16 line[256] = {0};
    append_quoted_argument_to(line, 256, c.argument);
    EXPECT_EQ(text16(line), text16(c.encoded)) << "case index " << (&c - quote_cases);
  }
}

TEST(ArgumentQuoting, RefusesALineThatWouldNotFit) {
  // "a b" needs 5 units and the zero: 6 fits, 5 does not.
  wchar16 exact[6] = {0};
  append_quoted_argument_to(exact, 6, W16("a b"));
  EXPECT_EQ(text16(exact), W16("\"a b\""));
  wchar16 small[5] = {0};
  EXPECT_STOPS_WITH(append_quoted_argument_to(small, 5, W16("a b")), exit_code_limit);
}

#ifdef _WIN32
std::vector<text16> split_with_system(const text16& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<text16> result;
  for (int i = 0; i < count; i++) result.push_back(parts[i]);
  LocalFree(parts);
  return result;
}

TEST(ArgumentQuoting, SystemSplitterReadsBackEveryVector) {
  const std::vector<std::vector<text16>> vectors = {
      {L"C:\\app\\launcher.exe"},
      {L"C:\\Program Files\\My App\\launcher.exe", L"one", L"two words"},
      {L"C:\\a.exe", L"", L"x", L"", L""},
      {L"C:\\a.exe", L"tab\there", L"quote\"inside", L"trailing\\", L"both \\"},
      {L"C:\\a.exe", L"back\\\"quote", L"\\\\\"", L"\"\"", L"a\rb", L"a\fb"},
      {L"C:\\a.exe", L"*.txt", L"?x*", L"\u00e9t\u00e9 \u65e5\u672c", L"line\nfeed"},
  };
  for (const auto& arguments : vectors) {
    wchar16 line[4096] = {0};
    for (size_t i = 0; i < arguments.size(); i++) {
      if (i > 0) {
        size_t length = wcslen(line);
        line[length] = L' ';
        line[length + 1] = 0;
      }
      append_quoted_argument_to(line, 4096, arguments[i].c_str());
    }
    EXPECT_EQ(split_with_system(line), arguments)
        << "line: " << testing::PrintToString(text16(line));
  }
}
#endif

}  // namespace
