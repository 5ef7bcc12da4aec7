// In-process tests run launcher code that ends the process on failure. The test
// binaries link this definition of end_process instead of the real one: it throws,
// so a test can check which stop happened and carry on.
#pragma once

#include <gtest/gtest.h>

struct process_stopped {
  int code;
};

// Runs statement and expects it to end the process with the given exit code.
#define EXPECT_STOPS_WITH(statement, expected_code)                  \
  do {                                                               \
    int stopped_code_ = -1;                                          \
    try {                                                            \
      statement;                                                     \
    } catch (const process_stopped& stop_) {                         \
      stopped_code_ = stop_.code;                                    \
    }                                                                \
    EXPECT_EQ(stopped_code_, (expected_code)) << "for: " #statement; \
  } while (0)
