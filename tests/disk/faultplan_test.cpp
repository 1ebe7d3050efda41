/*
 * Checks the text form of a drive's fault plan in both directions: statements are parsed into a
 * FaultPlan, its fields are compared, and FormatFaultPlan turns it back into text. Unusable text
 * is checked through the error message, which has to name the line or the expected form. One test
 * goes through a Diskette instead, to show that a bad plan keeps the drive from opening.
 */
#include "disk/faultplan.h"

#include <gtest/gtest.h>

#include "diskette.h"

TEST(FaultPlan, Statements) {
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(
      ParseFaultPlan("# a comment\n"
                     "write-protected\n"
                     "drive-type 1   # a 1.2M drive\n"
                     "unformatted 3 5:1 10-11\n"
                     "read-error 20-22 times 2\n"
                     "write-error 1/0/5 error 27\n"
                     "verify-error 7\n"
                     "speed 0.5\n"
                     "log\n",
                     &plan, &error))
      << error;
  EXPECT_TRUE(plan.writeProtected);
  EXPECT_FALSE(plan.noDiskette);
  EXPECT_EQ(plan.driveType, 1);
  // Tracks are indexed as cylinder * 2 + head. "3" covers both heads, 6 and 7; "5:1" is 11 alone,
  // so 10 stays clear; "10-11" runs from 20 to 23.
  EXPECT_TRUE(plan.unformatted[6] && plan.unformatted[7] && plan.unformatted[11]);
  EXPECT_FALSE(plan.unformatted[10]);
  EXPECT_TRUE(plan.unformatted[20] && plan.unformatted[23]);
  // Only the read, write and verify statements become faults, in the order of the text; the others
  // set fields of the plan itself.
  ASSERT_EQ(plan.faults.size(), 3u);
  EXPECT_EQ(plan.faults[0].kind, FaultKind::kRead);
  EXPECT_EQ(plan.faults[0].first, 20u);
  EXPECT_EQ(plan.faults[0].last, 22u);
  EXPECT_EQ(plan.faults[0].times, 2);
  // With no "error" clause a read fault reports ERROR_CRC; the write fault's "error 27" below is
  // ERROR_SECTOR_NOT_FOUND.
  EXPECT_EQ(plan.faults[0].error, ERROR_CRC);
  EXPECT_TRUE(plan.faults[1].chs);
  EXPECT_EQ(plan.faults[1].cylinder, 1);
  EXPECT_EQ(plan.faults[1].sector, 5);
  EXPECT_EQ(plan.faults[1].error, ERROR_SECTOR_NOT_FOUND);
  // -1 marks a fault written without a "times" clause.
  EXPECT_EQ(plan.faults[1].times, -1);
  EXPECT_EQ(plan.faults[2].kind, FaultKind::kVerify);
  EXPECT_DOUBLE_EQ(plan.speed, 0.5);
  EXPECT_TRUE(plan.log);
  // Written back: the other lines as they were, the unformatted tracks as one statement.
  EXPECT_EQ(FormatUnformatted(plan, 80), "unformatted 3 5:1 10-11");
  FaultPlan again;
  ASSERT_TRUE(ParseFaultPlan(FormatFaultPlan(plan, 80), &again, &error)) << error;
  // The text is compared, not the fields: formatting a plan parsed from formatted text must give
  // the same text again.
  EXPECT_EQ(FormatFaultPlan(again, 80), FormatFaultPlan(plan, 80));
}

// The sectors of the largest medium, DMF, can all be named.
TEST(FaultPlan, SectorsOfDmfDiskettes) {
  FaultPlan plan;
  std::string error;
  // Both statements name the same last sector. Plain numbers count from 0 and sectors within a
  // track from 1, so 79/1/21 is (79 * 2 + 1) * 21 + 20 = 3359.
  ASSERT_TRUE(ParseFaultPlan("read-error 3359\nwrite-error 79/1/21\n", &plan, &error)) << error;
  ASSERT_EQ(plan.faults.size(), 2u);
  EXPECT_EQ(plan.faults[0].first, 3359u);
  EXPECT_EQ(plan.faults[1].sector, 21);
}

TEST(FaultPlan, GarbageNamesTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Empty lines are counted, cylinders end at 79, a sector of 0 is refused because tracks start at
  // 1, and a range may not run backwards.
  const Case cases[] = {
      {"write-protected\nfrobnicate\n", "line 2: unknown statement \"frobnicate\""},
      {"drive-type 3\n", "line 1: \"drive-type\" is 0"},
      {"\n\nunformatted 80\n", "line 3: bad track \"80\""},
      {"unformatted\n", "line 1: \"unformatted\" needs"},
      {"read-error\n", "line 1: \"read-error\" needs a sector"},
      {"read-error 3/0/0\n", "line 1: \"read-error\" needs a sector"},
      {"read-error 9-2\n", "line 1: \"read-error\" needs a sector"},
      {"read-error 3360\n", "line 1: \"read-error\" needs a sector"},  // past DMF's last
      {"read-error 0/0/22\n", "line 1: \"read-error\" needs a sector"},
      {"write-error 4 times\n", "line 1: \"times\" needs a number"},
      {"write-error 4 times 0\n", "line 1: unexpected \"times 0\""},
      {"verify-error 4 often 2\n", "line 1: unexpected \"often 2\""},
      {"no-diskette now\n", "line 1: \"no-diskette\" takes no argument"},
      {"speed fast\n", "line 1: \"speed\" needs a factor"},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    std::string error;
    EXPECT_FALSE(ParseFaultPlan(c.text, &plan, &error)) << c.text;
    // Matches only the start of the message, so the table can leave out the rest of a longer
    // explanation.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
  }
}

// A drive with an unusable plan does not open; the plan's file and line are told.
TEST(FaultPlan, UnusablePlanRefusesTheDrive) {
  Diskette disk(Medium::k1440K, "write-protected\nread-error x\n");
  USHORT result = 0;
  EXPECT_FALSE(disk.Open(DeviceAccess::kRead, &result));
  // The caller of Open gets just a general failure code; the file name and line come from
  // LoadFaultPlan's error text.
  EXPECT_EQ(result, ERROR_GEN_FAILURE);
  FaultPlan plan;
  std::string error;
  EXPECT_FALSE(LoadFaultPlan(disk.image, &plan, &error));
  EXPECT_NE(error.find("disk.img.faults: line 2:"), std::string::npos) << error;
}

TEST(FaultPlan, DriveEvents) {
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(
      ParseFaultPlan("change after 12 transfers to second.img\n"
                     "change after 0 transfers\n"
                     "gone after 30 transfers\n",
                     &plan, &error))
      << error;
  // Events keep the order in which they were written and are not sorted by count: 12, 0, 30. A
  // count of 0 is allowed.
  ASSERT_EQ(plan.events.size(), 3u);
  EXPECT_EQ(plan.events[0].kind, DriveEvent::Kind::kChange);
  EXPECT_EQ(plan.events[0].after, 12u);
  EXPECT_EQ(plan.events[0].file, "second.img");
  // A change without "to" is valid and leaves the file name empty.
  EXPECT_EQ(plan.events[1].file, "");
  EXPECT_EQ(plan.events[2].kind, DriveEvent::Kind::kGone);
  EXPECT_EQ(plan.events[2].after, 30u);
  EXPECT_EQ(FormatFaultPlan(plan, 80),
            "change after 12 transfers to second.img\nchange after 0 transfers\n"
            "gone after 30 transfers\n");
  // The count needs both "after" and "transfers", "gone" takes no file, and "to" must be followed
  // by one.
  for (const char* bad : {"change 12\n", "change after x transfers\n", "gone after 3\n",
                          "gone after 3 transfers to b.img\n", "change after 3 transfers to\n"}) {
    EXPECT_FALSE(ParseFaultPlan(bad, &plan, &error)) << bad;
    EXPECT_NE(error.find("after N transfers"), std::string::npos) << error;
  }
}
