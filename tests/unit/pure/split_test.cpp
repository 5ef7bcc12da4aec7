// The command-line splitter against the shell's own (CommandLineToArgvW, on
// Windows and under Wine): a table of the rules' corners, then many random
// lines made of the characters the rules are about.
#include <stdlib.h>

#include <string>
#include <vector>

#include "exec/split.h"
#include "tests/unit/stop_seam.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

typedef std::basic_string<wchar16> text16;

// Runs the splitter into one static buffer of split_arguments_capacity units, reused by every
// call, and rebuilds the arguments from it; each argument lies there followed by a zero unit, so
// stepping by its size plus one reaches the next.
std::vector<text16> split(const text16& line) {
  static wchar16 out[split_arguments_capacity];
  unsigned count = 0;
  // A refusal fails the case rather than passing silently with whatever count was left.
  EXPECT_TRUE(split_arguments_after_first(line.c_str(), out, split_arguments_capacity, &count));
  std::vector<text16> arguments;
  const wchar16* at = out;
  for (unsigned i = 0; i < count; i++) {
    arguments.push_back(at);
    at += arguments.back().size() + 1;
  }
  return arguments;
}

struct split_case {
  const wchar16* line;
  std::vector<text16> arguments;  // after the first
};

TEST(CommandLineSplit, RulesOfTheShellsSplitter) {
  const split_case cases[] = {
      {W16(""), {}},
      {W16("app"), {}},
      {W16("app   "), {}},
      {W16("app a b"), {W16("a"), W16("b")}},
      {W16("app \t a\t\tb  "), {W16("a"), W16("b")}},
      {W16("\"C:\\My Apps\\app.exe\" x"), {W16("x")}},
      {W16("\"C:\\app\"next x"), {W16("next"), W16("x")}},  // the first ends at its quote
      {W16("app \"\""), {W16("")}},
      {W16("app \"\" \"\""), {W16(""), W16("")}},
      {W16("app \"a b\"c d\"e f\""), {W16("a bc"), W16("de f")}},
      {W16("app a\\\\\\\"b c\\\\\"d e\""), {W16("a\\\"b"), W16("c\\d e")}},
      {W16("app trail\\ \"quoted\\\\\""), {W16("trail\\"), W16("quoted\\")}},
      {W16("app \"open to the end "), {W16("open to the end ")}},
      {W16("app \"a\"\"b\""), {W16("a\"b")}},  // a doubled quote inside a quoted part
      {W16("app \"\"\"\""), {W16("\"")}},      // four quotes: one literal
      {W16("app \"\"\"\"\"\" x"), {W16("\"\""), W16("x")}},
      {W16("app a\nb a\vb a\rb"), {W16("a\nb"), W16("a\vb"), W16("a\rb")}},
      {W16("app \u00e9t\u00e9 *.txt"), {W16("\u00e9t\u00e9"), W16("*.txt")}},
  };
  for (const split_case& c : cases) {
    EXPECT_EQ(split(c.line), c.arguments) << testing::PrintToString(text16(c.line));
  }
}

// With four units, one two-unit argument fits, while three units of text, as one argument or as
// two, are refused.
TEST(CommandLineSplit, RefusesOutputThatDoesNotFit) {
  wchar16 out[4];
  unsigned count = 0;
  EXPECT_TRUE(split_arguments_after_first(W16("app ab"), out, 4, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(split_arguments_after_first(W16("app abc"), out, 4, &count));
  EXPECT_FALSE(split_arguments_after_first(W16("app a b"), out, 4, &count));
}

#ifdef _WIN32
// Drops the program's own name at index zero, since the splitter under test returns only what
// follows it, and frees the array with LocalFree as CommandLineToArgvW requires.
std::vector<text16> split_with_system(const text16& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<text16> result;
  for (int i = 1; i < count; i++) result.push_back(parts[i]);
  LocalFree(parts);
  return result;
}

TEST(CommandLineSplit, SameAsTheSystemOnRandomLines) {
  const wchar_t alphabet[] = {L'a', L' ', L'\t', L'"', L'\\', L'\x00E9', L'\n'};
  // Plain, quoted with a space, quoted with text running on after the quote, and a quote never
  // closed.
  const wchar_t* firsts[] = {L"app", L"\"C:\\a b\\app.exe\"", L"\"quoted\"tail", L"\"open"};
  // A fixed seed gives the same lines every run, so a failing line can be found again.
  srand(20261214);
  for (int round = 0; round < 20000; round++) {
    text16 line = firsts[round % 4];
    // Only rounds 7, 15, 23 and so on skip the space, and round % 4 is then always 3, so the
    // unclosed quote runs straight into the random rest.
    if (round % 8 != 7) line += L' ';
    int length = rand() % 16;
    for (int i = 0; i < length; i++) line += alphabet[rand() % 7];
    // ASSERT stops at the first mismatch, so the printed line is the one to reproduce.
    ASSERT_EQ(split(line), split_with_system(line)) << testing::PrintToString(line);
  }
}
#endif

}  // namespace
