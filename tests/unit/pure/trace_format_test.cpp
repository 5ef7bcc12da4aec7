// The trace's formatter and the rules for speaking to a person: every
// directive against its expected text, wide texts through every UTF-8 length
// and broken surrogates, lines that overflow the buffer any number of times
// (nothing is lost or cut), the switches' values, the box decision table and
// the console's progress line.
#include <gtest/gtest.h>

#include <string>

#include "base/trace/trace_format.h"
#include "base/ui_rules.h"

namespace {

typedef std::basic_string<wchar16> text16;

// A UTF-16 literal as the launcher's own text type (wchar_t on Windows).
text16 t16(const char16_t* text) {
  text16 out;
  for (; *text != 0; text++) out += static_cast<wchar16>(*text);
  return out;
}

// A sink over a small buffer whose flushes are collected, so that a line
// crosses the buffer's end many times.
struct collected {
  std::string text;
  int flushes = 0;
};

void collect(trace_sink* sink) {
  collected* c = static_cast<collected*>(sink->context);
  c->text.append(sink->buffer, sink->fill);
  c->flushes++;
  sink->fill = 0;
}

std::string format(size_t capacity, const char* format_text, ...) {
  char buffer[256];
  collected c;
  trace_sink sink = {buffer, capacity, 0, collect, &c};
  va_list arguments;
  va_start(arguments, format_text);
  trace_vformat(&sink, format_text, arguments);
  va_end(arguments);
  collect(&sink);
  return c.text;
}

TEST(TraceFormat, Directives) {
  const text16 wide = t16(u"C:\\T\u00e9mp\\\u65e5\U0001F600");
  for (size_t capacity : {4u, 5u, 7u, 256u}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(format(capacity, "plain %% text"), "plain % text");
    EXPECT_EQ(format(capacity, "[%s] [%s]", "narrow", static_cast<const char*>(nullptr)),
              "[narrow] [(null)]");
    EXPECT_EQ(format(capacity, "%ls", wide.c_str()),
              "C:\\T\xc3\xa9mp\\\xe6\x97\xa5\xf0\x9f\x98\x80");
    EXPECT_EQ(format(capacity, "%d %d %d", 0, -42, -2147483647 - 1), "0 -42 -2147483648");
    EXPECT_EQ(format(capacity, "%u %lu %llu", 4294967295u, 123ul, 18446744073709551615ull),
              "4294967295 123 18446744073709551615");
    EXPECT_EQ(format(capacity, "0x%lx 0x%llx", 0xc000013aul, 0xfedcba9876543210ull),
              "0xc000013a 0xfedcba9876543210");
    EXPECT_EQ(format(capacity, "%c%c", 'o', 'k'), "ok");
    // Not ours: written as it stands, no argument taken.
    EXPECT_EQ(format(capacity, "%q %5d %s", "next"), "%q %5d next");
  }
}

TEST(TraceFormat, BrokenSurrogatesBecomeReplacementCharacters) {
  const struct {
    text16 text;
    std::string utf8;
  } cases[] = {
      {text16(1, 0xD800) + t16(u"a"),
       "\xef\xbf\xbd"
       "a"},  // high half, then no low half
      {text16(1, 0xDC00) + t16(u"b"),
       "\xef\xbf\xbd"
       "b"},                                                        // low half alone
      {t16(u"c") + text16(1, 0xDBFF), "c\xef\xbf\xbd"},             // high half at the very end
      {text16(1, 0xDBFF) + text16(1, 0xDFFF), "\xf4\x8f\xbf\xbf"},  // the last code point
  };
  for (const auto& c : cases) EXPECT_EQ(format(4, "%ls", c.text.c_str()), c.utf8);
}

// A text many times the buffer goes out whole, in as many flushes as it
// takes, and multi-byte sequences never straddle two flushes.
TEST(TraceFormat, LongTextsGoOutWholeInPieces) {
  text16 path(32767, static_cast<wchar16>(0xE9));
  char buffer[5];
  collected c;
  trace_sink sink = {buffer, sizeof buffer, 0, collect, &c};
  trace_format(&sink, "path %ls end", path.c_str());
  collect(&sink);
  std::string expected = "path ";
  for (size_t i = 0; i < path.size(); i++) expected += "\xc3\xa9";
  expected += " end";
  EXPECT_EQ(c.text, expected);
  EXPECT_GT(c.flushes, 16000);
}

TEST(TraceFormat, NumbersWithLeadingZeros) {
  char buffer[32];
  collected c;
  trace_sink sink = {buffer, sizeof buffer, 0, collect, &c};
  trace_put_number(&sink, 7, 3);
  trace_put(&sink, " ", 1);
  trace_put_number(&sink, 12345, 3);
  trace_put(&sink, " ", 1);
  trace_put_number(&sink, 0, 2);
  collect(&sink);
  EXPECT_EQ(c.text, "007 12345 00");
}

TEST(UiRules, Switches) {
  const struct {
    const char16_t* value;
    trace_request trace;
    bool boxes_off;
  } cases[] = {
      {nullptr, trace_request_off, false},
      {u"", trace_request_off, false},
      {u"0", trace_request_off, false},
      {u"1", trace_request_standard, true},
      {u"00", trace_request_file, true},
      {u"yes", trace_request_file, true},
      {u"C:\\logs\\trace.txt", trace_request_file, true},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(k++);
    text16 value = c.value != nullptr ? t16(c.value) : text16();
    const wchar16* given = c.value != nullptr ? value.c_str() : nullptr;
    EXPECT_EQ(trace_request_of(given), c.trace);
    EXPECT_EQ(turns_boxes_off(given), c.boxes_off);
  }
}

// The box decision: shown only when every condition holds; each single one
// that fails says why, and the first failing one in this order is named.
TEST(UiRules, BoxDecision) {
  box_situation shown = {true, true, false, false, false, false};
  EXPECT_EQ(box_refusal(shown), nullptr);
  const struct {
    void (*change)(box_situation*);
    const char* why;
  } cases[] = {
      {[](box_situation* s) { s->asked = false; }, "not a launcher run"},
      {[](box_situation* s) { s->windowed = false; }, "a console launcher"},
      {[](box_situation* s) { s->off_by_settings = true; }, "turned off when packed"},
      {[](box_situation* s) { s->off_by_variable = true; },
       "turned off by KAPRIX_ONEFILE_NO_BOXES"},
      {[](box_situation* s) { s->error_leads_somewhere = true; }, "standard error leads somewhere"},
      {[](box_situation* s) { s->line_leads_somewhere = true; },
       "the line's stream leads somewhere"},
  };
  for (const auto& c : cases) {
    box_situation s = shown;
    c.change(&s);
    ASSERT_NE(box_refusal(s), nullptr) << c.why;
    EXPECT_STREQ(box_refusal(s), c.why);
  }
  box_situation console_and_redirected = shown;
  console_and_redirected.windowed = false;
  console_and_redirected.error_leads_somewhere = true;
  EXPECT_STREQ(box_refusal(console_and_redirected), "a console launcher");
}

TEST(UiRules, BoxTextIsOneParagraph) {
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {"Error, couldn't decode attached data.\n", "Error, couldn't decode attached data."},
      {"Error, load DLL. ([Error 126] The specified module could not be found.\r\n)\n",
       "Error, load DLL. ([Error 126] The specified module could not be found.)"},
      {"Error, x ([Error 5] First line.\r\nSecond line.\r\n)\n",
       "Error, x ([Error 5] First line. Second line.)"},
      {"\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out(c.line.size() + 1, '#');
    size_t length = box_text_of_line(c.line.data(), c.line.size(), &out[0]);
    EXPECT_EQ(out.substr(0, length), c.shown);
  }
}

// The progress line: percent and megabytes cut, never rounded up (100% only
// when all is done), megabytes alone without a whole, and the product's name
// left out where the line would reach the console's last column or not fit
// the buffer; nothing at all where not even the figures fit.
TEST(UiRules, ProgressLine) {
  const text16 product = t16(u"Hello App \u00e9");
  const text16 long_name(127, static_cast<wchar16>(u'n'));
  const struct {
    const char* what;
    const text16* product;
    unsigned long long done, whole;
    size_t columns, capacity;
    const char16_t* line;
  } cases[] = {
      {"nothing done yet", &product, 0, 92000000, 80, 256,
       u"Unpacking Hello App \u00e9: 0% (0.0 of 92.0 MB)"},
      {"cut, not rounded", &product, 41299999, 92000000, 80, 256,
       u"Unpacking Hello App \u00e9: 44% (41.2 of 92.0 MB)"},
      {"one byte short of all", &product, 91999999, 92000000, 80, 256,
       u"Unpacking Hello App \u00e9: 99% (91.9 of 92.0 MB)"},
      {"all done", &product, 92000000, 92000000, 80, 256,
       u"Unpacking Hello App \u00e9: 100% (92.0 of 92.0 MB)"},
      {"a small payload", &product, 3, 7, 80, 256,
       u"Unpacking Hello App \u00e9: 42% (0.0 of 0.0 MB)"},
      {"gigabytes", &product, 1500000000000ull, 2000000000000ull, 80, 256,
       u"Unpacking Hello App \u00e9: 75% (1500000.0 of 2000000.0 MB)"},
      {"no whole to measure against", &product, 12345678, 0, 80, 256,
       u"Unpacking Hello App \u00e9: 12.3 MB"},
      {"no product name", nullptr, 1, 2, 80, 256, u"Unpacking: 50% (0.0 of 0.0 MB)"},
      {"exactly one column to spare", &product, 1, 2, 43, 256,
       u"Unpacking Hello App \u00e9: 50% (0.0 of 0.0 MB)"},
      {"it would reach the last column", &product, 1, 2, 42, 256,
       u"Unpacking: 50% (0.0 of 0.0 MB)"},
      {"a long name in a wide console", &long_name, 0, 1, 250, 256, nullptr},
      {"a long name in a narrow console", &long_name, 0, 1, 80, 256,
       u"Unpacking: 0% (0.0 of 0.0 MB)"},
      {"a buffer without room for the name", &product, 1, 2, 80, 42,
       u"Unpacking: 50% (0.0 of 0.0 MB)"},
      {"a console too narrow for the figures", &product, 1, 2, 30, 256, u""},
      {"a buffer too small for the figures", &product, 1, 2, 80, 30, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    text16 out(c.capacity, static_cast<wchar16>(u'#'));
    size_t length =
        progress_line_text(&out[0], c.capacity, c.product != nullptr ? c.product->c_str() : nullptr,
                           c.done, c.whole, c.columns);
    text16 expected = c.line != nullptr
                          ? t16(c.line)
                          : t16(u"Unpacking ") + long_name + t16(u": 0% (0.0 of 0.0 MB)");
    EXPECT_TRUE(out.substr(0, length) == expected);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(out[length], 0);
    EXPECT_LT(length, c.columns);
  }
}

}  // namespace
