// Bounded UTF-16 strings at the exact edge of their capacity: what fits is written
// whole, what does not is refused without touching anything past the buffer.
#include <string.h>

#include <string>

#include "base/bounded.h"
#include "base/process_end.h"
#include "tests/unit/stop_seam.h"

namespace {

typedef std::basic_string<wchar16> text16;

text16 repeat(size_t count, wchar16 unit) {
  return text16(count, unit);
}

// A buffer with a guard zone after its capacity, to see that nothing is written
// past it.
struct guarded {
  // Eight units after the capacity are filled and checked; with 64 units of room, any capacity up
  // to 64 keeps the whole guard inside the array.
  static const size_t guard = 8;
  wchar16 units[64 + guard];
  size_t capacity;
  explicit guarded(size_t cap) : capacity(cap) {
    // 0x7777 marks units never written; units[0] is then set to zero so each buffer starts as an
    // empty string that the append tests can grow.
    for (auto& unit : units) unit = 0x7777;
    units[0] = 0;
  }
  bool guard_intact() const {
    for (size_t i = capacity; i < capacity + guard; i++)
      if (units[i] != 0x7777) return false;
    return true;
  }
};

TEST(BoundedStrings, CopyFillsCapacityExactlyAndRefusesOneMore) {
  // Capacity minus one units plus the terminator fill the buffer exactly: for capacity 1 the
  // source is empty and only the zero fits.
  for (size_t capacity : {1u, 2u, 5u, 40u}) {
    guarded fits(capacity);
    text16 source = repeat(capacity - 1, u'a');
    copy_wide_bounded(fits.units, source.c_str(), capacity);
    EXPECT_EQ(text16(fits.units), source);
    EXPECT_EQ(fits.units[capacity - 1], 0);
    EXPECT_TRUE(fits.guard_intact());

    guarded too_long(capacity);
    text16 longer = repeat(capacity, u'b');
    // One unit more than fits must stop the process with exit_code_limit, and the guard then shows
    // that nothing was written past the capacity first.
    EXPECT_STOPS_WITH(copy_wide_bounded(too_long.units, longer.c_str(), capacity), exit_code_limit);
    EXPECT_TRUE(too_long.guard_intact()) << "capacity " << capacity;
  }
}

TEST(BoundedStrings, AppendAtTheEdge) {
  guarded full(6);
  copy_wide_bounded(full.units, W16("abcde"), 6);
  append_wide_bounded(full.units, W16(""), 6);  // nothing to add: fine even when full
  EXPECT_EQ(text16(full.units), W16("abcde"));
  // "abcde" and its terminator take all 6 units, so even one more unit would need 7.
  EXPECT_STOPS_WITH(append_wide_bounded(full.units, W16("f"), 6), exit_code_limit);
  EXPECT_TRUE(full.guard_intact());

  guarded room(6);
  copy_wide_bounded(room.units, W16("ab"), 6);
  append_wide_bounded(room.units, W16("cde"), 6);
  EXPECT_EQ(text16(room.units), W16("abcde"));
  EXPECT_TRUE(room.guard_intact());

  guarded unit(3);
  append_unit_bounded(unit.units, u'x', 3);
  append_unit_bounded(unit.units, u'y', 3);
  EXPECT_EQ(text16(unit.units), W16("xy"));
  EXPECT_STOPS_WITH(append_unit_bounded(unit.units, u'z', 3), exit_code_limit);
  EXPECT_TRUE(unit.guard_intact());
}

TEST(BoundedStrings, AppendNarrowWidensEachByte) {
  guarded digits(8);
  copy_wide_bounded(digits.units, W16("id"), 8);
  append_narrow_bounded(digits.units, "12345", 8);
  EXPECT_EQ(text16(digits.units), W16("id12345"));
  EXPECT_STOPS_WITH(append_narrow_bounded(digits.units, "6", 8), exit_code_limit);
  EXPECT_TRUE(digits.guard_intact());
}

TEST(BoundedStrings, CopyingOwnTailOntoStartRemovesAPrefix) {
  wchar16 path[32];
  copy_wide_bounded(path, W16("\\\\?\\C:\\dir\\file"), 32);
  copy_wide_bounded(path, path + 4, 32);
  EXPECT_EQ(text16(path), W16("C:\\dir\\file"));
}

TEST(BoundedStrings, BufferWithoutTerminatorIsRefused) {
  guarded unterminated(4);
  for (size_t i = 0; i < 4; i++) unterminated.units[i] = u'q';
  // Four non-zero units leave no terminator within the capacity, so even an empty append must stop
  // rather than search past it.
  EXPECT_STOPS_WITH(append_wide_bounded(unterminated.units, W16(""), 4), exit_code_limit);
  EXPECT_TRUE(unterminated.guard_intact());
}

}  // namespace
