// What a report does once its line is written, in-process: the run's hooks
// are called in their order (what must be gone before a box, then what may
// finish meanwhile) and the process ends with the launcher's code; the trace
// gets the line, says why no box was shown and the code; a second report
// starts from an empty line.
#include <windows.h>

#include <string>
#include <vector>

#include "base/report/report.h"
#include "base/report/report_end.h"
#include "base/trace/trace.h"
#include "tests/support/test_files.h"
#include "tests/unit/stop_seam.h"

namespace {

std::vector<std::string> calls;

void before_box() {
  calls.push_back("before box");
}
void before_exit() {
  calls.push_back("before exit");
}

TEST(ReportEnd, HooksRunInOrderAndTheTraceSaysWhatHappened) {
  std::wstring dir = kaprix_test::make_temp_dir(L"kaprix_unit_report");
  std::wstring file = dir + L"\\trace.txt";
  ASSERT_TRUE(SetEnvironmentVariableW(L"KAPRIX_ONEFILE_TRACE", file.c_str()));
  trace_begin();
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_TRACE", nullptr);
  ASSERT_TRUE(trace_enabled);
  report_hook_before_box = before_box;
  report_hook_before_exit = before_exit;

  EXPECT_STOPS_WITH(exit_with_message("Error, first report."), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"before box", "before exit"}));
  EXPECT_STOPS_WITH(exit_with_spec_error(L"{TEMP}\\x"), 2);

  report_hook_before_box = nullptr;
  report_hook_before_exit = nullptr;
  trace_enabled = false;
  std::string text, error;
  ASSERT_TRUE(kaprix_test::read_file(file, &text, &error)) << error;
  // Each report's own line, on its own stream; no box in a test process.
  EXPECT_NE(text.find(" error: Error, first report. (on standard output)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" error: Error, couldn't runtime expand spec '{TEMP}\\x'. (on standard "
                      "error)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("first report.Error"), std::string::npos) << "the second line kept the first";
  EXPECT_NE(text.find(" box: not shown: not a launcher run\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" exit: code 2\n"), std::string::npos) << text;
  kaprix_test::remove_tree(dir);
}

}  // namespace
