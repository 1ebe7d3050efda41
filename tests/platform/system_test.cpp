// Memory blocks, the clock and the verify switch.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <string>

#include "platform/dos.h"

namespace {

TEST(Memory, BlocksAreZeroFilledAndLimited) {
  MemoryBlock block;
  ASSERT_EQ(DosAllocBlock(1'474'560, &block), NO_ERROR);
  ASSERT_TRUE(block);
  EXPECT_EQ(block.size, 1'474'560u);
  EXPECT_TRUE(
      std::all_of(block.data.get(), block.data.get() + block.size, [](BYTE b) { return b == 0; }));
  DosFreeBlock(&block);
  EXPECT_FALSE(block);

  // The limit is inclusive: 4096 bytes still pass and 4097 do not. The refused call must also
  // leave block empty, although it held memory from the call before.
  PlatformSetAllocationLimit(4096);
  EXPECT_EQ(DosAllocBlock(4096, &block), NO_ERROR);
  EXPECT_EQ(DosAllocBlock(4097, &block), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(block);
  PlatformSetAllocationLimit(0);
}

TEST(Clock, DateTimeMatchesLocalTime) {
  DATETIME now{};
  const time_t before = time(nullptr);
  ASSERT_EQ(DosGetDateTime(&now), NO_ERROR);
  tm local{};
  localtime_r(&before, &local);
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.month, local.tm_mon + 1);
  EXPECT_LE(now.hours, 23);
  EXPECT_LE(now.hundredths, 99);
  EXPECT_LE(now.weekday, 6);
  // tm_gmtoff counts seconds east of UTC, the timezone field minutes west: 3600 seconds east
  // becomes -60.
  EXPECT_EQ(now.timezone, -local.tm_gmtoff / 60);
}

// Weekday of a civil date, 0 = Sunday (1970-01-01 was a Thursday).
int WeekdayOf(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the year before.
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - era * 400;
  // March becomes month 0 and February month 11. The fraction gives the days before the month: for
  // April, (153 * 1 + 2) / 5 = 31.
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const long days = era * 146097L + dayOfEra - 719468L;
  // Day 0 gives 11 % 7 = 4, a Thursday. Adding 11 and not 4 keeps the sum positive before 1970,
  // where days % 7 can be as low as -6.
  return static_cast<int>(((days % 7) + 11) % 7);
}

TEST(Clock, TimezoneIsMinutesWestAndWeekdayStartsSunday) {
  EXPECT_EQ(WeekdayOf(1970, 1, 1), 4);
  EXPECT_EQ(WeekdayOf(2026, 12, 20), 0);
  const char* saved = getenv("TZ");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string restore = saved ? saved : "";
  setenv("TZ", "EST5", 1);  // five hours west, no summer time
  tzset();
  DATETIME now{};
  const USHORT result = DosGetDateTime(&now);
  // The zone goes back before the first assertion, since a failed ASSERT leaves the test at once.
  if (saved) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(result, NO_ERROR);
  EXPECT_EQ(now.timezone, 300);
  EXPECT_EQ(now.weekday, WeekdayOf(now.year, now.month, now.day));
}

TEST(Verify, SwitchIsProcessWide) {
  USHORT verify = 9;
  ASSERT_EQ(DosSetVerify(1), NO_ERROR);
  ASSERT_EQ(DosQVerify(&verify), NO_ERROR);
  EXPECT_EQ(verify, 1);
  ASSERT_EQ(DosSetVerify(0), NO_ERROR);
  DosQVerify(&verify);
  EXPECT_EQ(verify, 0);
  EXPECT_EQ(DosSetVerify(2), ERROR_INVALID_PARAMETER);
}

}  // namespace
