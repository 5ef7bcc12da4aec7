// Placeholders in stored arguments and variables as a table: what the packer
// refuses, and what the launcher makes of the rest for given folders.
#include <string>

#include "base/process_end.h"
#include "exec/stored_arguments.h"
#include "tests/unit/stop_seam.h"

namespace {

typedef std::basic_string<wchar16> text16;

const wchar16 folder[] = W16("C:\\Users\\\u00e9 a\\Temp\\onefile_7_9");
const wchar16 exe_folder[] = W16("D:\\Tools");

struct expansion_case {
  const wchar16* stored;
  const wchar16* expanded;
};

const expansion_case expansions[] = {
    {W16(""), W16("")},
    {W16("plain"), W16("plain")},
    {W16("{APP_DIR}"), folder},
    {W16("{APP_DIR}\\app.js"), W16("C:\\Users\\\u00e9 a\\Temp\\onefile_7_9\\app.js")},
    {W16("--root={APP_DIR};{APP_DIR}"),
     W16("--root=C:\\Users\\\u00e9 a\\Temp\\onefile_7_9;C:\\Users\\\u00e9 a\\Temp\\onefile_7_9")},
    {W16("{{APP_DIR}"), W16("{APP_DIR}")},  // a literal brace: the name stays text
    {W16("{{{APP_DIR}"), W16("{C:\\Users\\\u00e9 a\\Temp\\onefile_7_9")},
    {W16("{{}}"), W16("{}}")},  // a closing brace is always itself
    {W16("}"), W16("}")},
    {W16("{EXE_DIR}\\plugins;{APP_DIR}"),
     W16("D:\\Tools\\plugins;C:\\Users\\\u00e9 a\\Temp\\onefile_7_9")},
    {W16("{{EXE_DIR}{EXE_DIR}"), W16("{EXE_DIR}D:\\Tools")},
};

TEST(StoredArguments, PlaceholdersExpand) {
  const size_t folder_length = text16(folder).size();
  for (const expansion_case& c : expansions) {
    EXPECT_EQ(stored_argument_fault(c.stored), -1) << "stored " << text16(c.stored).size();
    wchar16 line[256] = W16("x ");
    append_expanded_argument(line, 256, c.stored, folder, exe_folder);
    EXPECT_EQ(text16(line), text16(W16("x ")) + c.expanded);
    EXPECT_EQ(expanded_argument_length(c.stored, folder_length, text16(exe_folder).size()),
              text16(c.expanded).size());
  }
}

TEST(StoredArguments, AnyOtherBraceIsAFault) {
  struct fault_case {
    const wchar16* stored;
    long offset;
  };
  const fault_case faults[] = {
      {W16("{"), 0},
      {W16("a{b"), 1},
      {W16("{APP_DIR"), 0},   // not closed
      {W16("{app_dir}"), 0},  // names are upper case
      {W16("{TEMP}\\x"), 0},  // only the two placeholders
      {W16("{EXE_DIR"), 0},
      {W16("{APP_DIR}{EXE_DIRS}"), 9},
      {W16("{APP_DIR}{APPDIR}"), 9},  // the second one is misspelt
      {W16("{{{"), 2},
  };
  for (const fault_case& c : faults) {
    EXPECT_EQ(stored_argument_fault(c.stored), c.offset) << text16(c.stored).size();
  }
}

TEST(StoredArguments, ExpansionThatDoesNotFitStops) {
  // Room for "x " and the folder but not one unit more.
  const size_t folder_length = text16(folder).size();
  wchar16 line[64] = W16("x ");
  const size_t capacity = 2 + folder_length + 1;
  append_expanded_argument(line, capacity, W16("{APP_DIR}"), folder, exe_folder);
  EXPECT_EQ(text16(line), text16(W16("x ")) + folder);
  line[2] = 0;
  EXPECT_STOPS_WITH(append_expanded_argument(line, capacity, W16("{APP_DIR}!"), folder, exe_folder),
                    exit_code_limit);
}

}  // namespace
