// The rescue job on virtual drives with fault plans: flaky sectors that read after a few
// tries, sectors that never read, sectors that fail in one of two drives only; the map of
// sector states written and read back, and a rescue continued from it.
#include <cstdio>
#include <string_view>

#include "engine/jobs/harness.h"
#include "engine/jobs/rescue.h"
#include "engine/jobs/rescuemap.h"

namespace {

constexpr Medium k144 = Medium::k1440K;

class RescueJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    Rescue = RescueRecord{};
  }
  void TearDown() override {
    Rescue = RescueRecord{};
    JobTest::TearDown();
  }
  // A 1.44M diskette with one file in clusters 2 to 401 (sectors 33 to 432) and the rest free.
  Bytes Disk() const {
    Bytes disk = BlankDiskette(k144);
    AddFile(disk, k144, 2, 400, 7);
    return disk;
  }
  RescueState StateOf(ULONG sector) const { return Rescue.states.at(sector); }
  // Single-sector reads the drive was given at a sector, failed or not.
  static int ReadsOf(const std::vector<std::string>& ops, ULONG sector) {
    return CountOps(ops, "read " + std::to_string(sector * 512) + "/512");
  }
};

struct FlakyCase {
  const char* name;
  int times;            // fails this often, then reads; -1 always
  int passes;           // further passes
  USHORT expectedPass;  // pass that reads it, 0 when it stays missing
};

class FlakySectorTest : public RescueJobTest, public ::testing::WithParamInterface<FlakyCase> {};

// The first pass meets a failing sector twice (the track's read, then its own); each further
// pass once more.
TEST_P(FlakySectorTest, ReadOnThePassThatOutlastsTheFaults) {
  const FlakyCase c = GetParam();
  const Bytes disk = Disk();
  const ULONG sector = 100;  // cylinder 2, head 1, in the file
  std::string plan = "read-error " + std::to_string(sector);
  if (c.times >= 0) plan += " times " + std::to_string(c.times);
  const auto d = Insert('A', disk, plan + "\n");
  Rescue.passes = USHORT(c.passes);
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Job.LastAction.load(), ACTION_READ);

  Bytes expected = disk;
  if (c.expectedPass == 0) {
    EXPECT_EQ(StateOf(sector), RescueState::Missing);
    std::fill_n(expected.begin() + sector * 512, 512, 0xF6);
    EXPECT_EQ(MissingThatMatter(ImageBytes(), Job.Image.SourceBpb, Rescue.states), 1u);
  } else {
    EXPECT_EQ(StateOf(sector), RescueState::Read);
    EXPECT_EQ(Rescue.readOnPass[sector], c.expectedPass);
    EXPECT_EQ(MissingThatMatter(ImageBytes(), Job.Image.SourceBpb, Rescue.states), 0u);
  }
  EXPECT_EQ(ImageBytes(), expected);
  // A sector read once is never read again.
  const int tries = c.expectedPass == 0 ? 1 + c.passes : c.expectedPass;
  EXPECT_EQ(ReadsOf(d.operations(), sector), tries);
  for (ULONG s = 0; s < 2880; ++s) {
    if (s == sector) continue;
    ASSERT_EQ(Rescue.readOnPass[s], 1) << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlakySectorTest,
                         ::testing::Values(FlakyCase{"OnceReadsByItself", 1, 3, 1},
                                           FlakyCase{"TwiceReadsOnPass2", 2, 3, 2},
                                           FlakyCase{"FourTimesReadsOnPass4", 4, 3, 4},
                                           FlakyCase{"FiveTimesOutlastsThreePasses", 5, 3, 0},
                                           FlakyCase{"AlwaysStaysMissing", -1, 3, 0},
                                           FlakyCase{"NoFurtherPasses", 2, 0, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RescueJobTest, PassesGoBackForUsedAndSystemSectorsOnlyMovingTheHeadAwayFirst) {
  const Bytes disk = Disk();
  // 5: the first FAT; 2000: a free cluster; 300 and 400: the file.
  const auto d =
      Insert('A', disk, "read-error 5\nread-error 2000\nread-error 300\nread-error 400\n");
  Rescue.passes = 2;
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  const auto ops = d.operations();
  EXPECT_EQ(ReadsOf(ops, 5), 3);
  EXPECT_EQ(ReadsOf(ops, 300), 3);
  EXPECT_EQ(ReadsOf(ops, 2000), 1);  // pass 1 only
  EXPECT_EQ(StateOf(2000), RescueState::Missing);
  // The FAT's other copy still tells which clusters are in use.
  EXPECT_EQ(MissingThatMatter(ImageBytes(), Job.Image.SourceBpb, Rescue.states), 3u);
  EXPECT_EQ(Rescue.passesRun, 3);
  EXPECT_EQ(Rescue.retriesMade, 6u);

  // Before each further pass a read at the far end; the system area first; the direction
  // alternates, backwards first.
  std::vector<std::string> after;
  bool firstPassDone = false;
  for (const auto& op : ops) {
    if (op == "read " + std::to_string(79 * 36 * 512) + "/512") firstPassDone = true;
    if (firstPassDone && op.rfind("read ", 0) == 0) after.push_back(op);
  }
  const std::vector<std::string> expected = {
      "read 1456128/512",  // far end: cylinder 79
      "read 2560/512 -> 23", "read 204800/512 -> 23", "read 153600/512 -> 23", "read 1456128/512",
      "read 2560/512 -> 23", "read 153600/512 -> 23", "read 204800/512 -> 23"};
  EXPECT_EQ(after, expected);
}

TEST_F(RescueJobTest, FreeSectorsTooWhenAsked) {
  const auto d = Insert('A', Disk(), "read-error 2000 times 2\n");
  Rescue.passes = 3;
  Rescue.freeToo = true;
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  EXPECT_EQ(StateOf(2000), RescueState::Read);
  EXPECT_EQ(Rescue.readOnPass[2000], 2);
  EXPECT_EQ(ImageBytes(), Disk());
}

TEST_F(RescueJobTest, SecondDriveFillsInWhatTheFirstMissed) {
  const Bytes disk = Disk();
  Insert('A', disk, "read-error 40\nread-error 41\nread-error 2500\n");
  Insert('B', disk, "read-error 200\nread-error 2500\n");
  Rescue.passes = 1;
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  EXPECT_EQ(StateOf(40), RescueState::Missing);
  Rescue.keepImage = true;
  ASSERT_TRUE(Run(RescueDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
  const auto opsB = inserted_[1].operations();
  // B reads what A missed that matters, nothing else: no whole tracks.
  EXPECT_EQ(CountOps(opsB, "read "), 1 + 2);  // far end, then 40 and 41
  EXPECT_EQ(ReadsOf(opsB, 200), 0);
  Bytes expected = disk;
  std::fill_n(expected.begin() + 2500 * 512, 512, 0xF6);  // free, bad in both, not gone back for
  EXPECT_EQ(ImageBytes(), expected);
  EXPECT_EQ(MissingThatMatter(ImageBytes(), Job.Image.SourceBpb, Rescue.states), 0u);
}

TEST_F(RescueJobTest, AnotherMediumIsNoContinuation) {
  Insert('A', Disk(), "read-error 40\n");
  Insert('B', BlankDiskette(Medium::k720K));
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  Rescue.keepImage = true;
  const Bytes before = ImageBytes();
  ASSERT_TRUE(Run(RescueDisketteJob, 'B'));
  ExpectEnd(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
  EXPECT_TRUE(Rescue.mediumDiffers);
  EXPECT_EQ(ImageBytes(), before);
}

TEST_F(RescueJobTest, MapTellsTheFaultPlanAndContinuesTheRescue) {
  const Bytes disk = Disk();
  Insert('A', disk, "read-error 50-52\nread-error 2/0/3\n");  // 2/0/3 is sector 74
  Rescue.passes = 1;
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  const std::string map = FormatRescueMap(Rescue.states, Rescue.passesRun, '+', "# test\n");
  EXPECT_NE(map.find("0x00006400  0x00000600  -\n"), std::string::npos) << map;
  EXPECT_NE(map.find("0x00009400  0x00000200  -\n"), std::string::npos) << map;

  std::vector<RescueState> states;
  USHORT pass = 0;
  std::string error;
  ASSERT_TRUE(ParseRescueMap(map, 1474560, &states, &pass, &error)) << error;
  EXPECT_EQ(pass, 2);
  for (ULONG s = 0; s < 2880; ++s) {
    const bool bad = (s >= 50 && s <= 52) || s == 74;
    ASSERT_EQ(states[s], bad ? RescueState::Missing : RescueState::Read) << s;
  }

  // Continued later from the map and the saved image, with the diskette now readable: only the
  // missing sectors are read.
  const Bytes saved = ImageBytes();
  ResetJobRecord();
  Rescue = RescueRecord{};
  Rescue.passes = 1;
  LoadImage(saved, k144);
  Rescue.states = states;
  Rescue.readOnPass.assign(states.size(), 0);
  Rescue.passesRun = pass;
  Rescue.keepImage = true;
  inserted_[0].setPlan("");
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  EXPECT_EQ(ImageBytes(), disk);
  const auto ops = inserted_[0].operations();
  EXPECT_EQ(CountOps(ops, "read "), 1 + 4);
  EXPECT_EQ(Rescue.readOnPass[51], 3);
}

TEST_F(RescueJobTest, StopKeepsWhatWasRead) {
  const Bytes disk = Disk();
  // Slowed to real time (2 %), so that the stop, posted from the progress it sees, reaches the
  // job on its way whatever the load: the job does not wait for its posts to be read.
  Insert('A', disk, "speed 0.02\n");
  recorder_->observer = [](const RecordedMessage& m) {
    if (m.msg == UM_PROGRESS && SHORT1FROMMP(m.mp1) == 10) Job.StopRequested.store(1);
  };
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  ExpectEnd(KIND_STRING, 0);
  EXPECT_TRUE(Rescue.stopped);
  EXPECT_TRUE(Rescue.imageReady);
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
  // Cylinders 0 to 9 at least are in; nothing past the stop was tried.
  const ULONG reached = Job.CurrentCylinder.load();
  ASSERT_GE(reached, 10u);
  ASSERT_LT(reached, 80u);
  for (ULONG s = 0; s < 2880; ++s) {
    ASSERT_EQ(StateOf(s), s < reached * 36 ? RescueState::Read : RescueState::Untried) << s;
  }
  EXPECT_EQ(Slice(ImageBytes(), 0, reached * 36 * 512), Slice(disk, 0, reached * 36 * 512));
}

// The command's hooks: the destination is judged before any sector is read, and with no
// periodic save due the save comes at the end of every pass; a save that fails ends the job.
TEST_F(RescueJobTest, HooksComeBeforeTheFirstReadAndASaveEndsEveryPass) {
  const Bytes disk = Disk();
  {
    const auto d = Insert('A', disk, "read-error 100\n");
    Rescue.checkDestination = [](ULONG bytes) {
      return bytes == 1474560 ? std::string("full") : std::string("wrong size");
    };
    ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
    ExpectEnd(KIND_STRING, 0);
    EXPECT_EQ(Rescue.refusal, "full");
    EXPECT_EQ(CountOps(d.operations(), "read "), 0);
  }
  ResetRescue();
  Rescue.passes = 2;
  Rescue.saveSeconds = 3600;
  std::vector<USHORT> savedAfter;
  Rescue.save = [&](std::string*) {
    savedAfter.push_back(Rescue.passesRun);
    return true;
  };
  {
    const auto d = Insert('A', disk, "read-error 100\n");
    ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
    ExpectEnd(KIND_SYSTEM, 0);
    EXPECT_EQ(savedAfter, (std::vector<USHORT>{1, 2, 3}));
  }
  ResetRescue();
  Rescue.save = [](std::string* why) {
    *why = "cannot save";
    return false;
  };
  const auto d = Insert('A', disk, "read-error 100\n");
  ASSERT_TRUE(Run(RescueDisketteJob, 'A'));
  ExpectEnd(KIND_STRING, 0);
  EXPECT_TRUE(Rescue.saveFailed);
  EXPECT_EQ(Rescue.refusal, "cannot save");
  // Ended at the first pass's end: the further passes never began.
  EXPECT_EQ(Rescue.passesRun, 1);
}

struct BadMap {
  const char* name;
  std::string_view text;
  const char* error;
};
class BadMapTest : public ::testing::TestWithParam<BadMap> {};

TEST_P(BadMapTest, IsRefusedWithTheLine) {
  std::vector<RescueState> states;
  USHORT pass = 0;
  std::string error;
  EXPECT_FALSE(ParseRescueMap(GetParam().text, 368640, &states, &pass, &error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadMapTest,
    ::testing::Values(BadMap{"Empty", "# nothing\n", "line 0: no map in this file"},
                      BadMap{"NoStatusLine", "0x0 0x200 +\n",
                             "line 1: expected the current position and status"},
                      BadMap{"UnknownStatus", "0 +\n0x0 0x200 x\n",
                             "line 2: expected a block: position, size and status"},
                      BadMap{"ZeroSize", "0 + 1\n0 0 +\n", "line 2: a block of size 0"},
                      BadMap{"Overlap", "0 +\n0 0x400 +\n0x200 0x200 -\n",
                             "line 3: blocks overlap or are out of order"},
                      BadMap{"TooLarge", "0 ?\n0 0x168000 +\n",
                             "line 2: the map reaches past the end of the medium (368640 bytes)"},
                      // A NUL ends a C string, never a number of the map.
                      BadMap{"NulInPosition", std::string_view("0 +\n0x200\0 0x200 +\n", 19),
                             "line 2: expected a block: position, size and status"},
                      BadMap{"NulInSize",
                             std::string_view("0 +\n0 0x2\0"
                                              "00 +\n",
                                              15),
                             "line 2: expected a block: position, size and status"},
                      BadMap{"NulInStatusLine", std::string_view("0\0 +\n", 5),
                             "line 1: expected the current position and status"},
                      BadMap{"WrapsAround", "0 ?\n0xFFFFFFFFFFFFFE00 0x400 +\n",
                             "line 2: the map reaches past the end of the medium (368640 bytes)"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RescueMap, PartsOfSectorsCountByTheirWorstPart) {
  std::vector<RescueState> states;
  USHORT pass = 9;
  std::string error;
  // ddrescue's own maps may split a sector; uncovered sectors are untried.
  const char* text =
      "# Mapfile\n0x00000000 ? 1\n0x0 0x300 +\n0x300 0x100 -\n0x400 0x300 +\n0x700 0x100 ?\n";
  ASSERT_TRUE(ParseRescueMap(text, 368640, &states, &pass, &error)) << error;
  EXPECT_EQ(pass, 1);
  EXPECT_EQ(states[0], RescueState::Read);
  EXPECT_EQ(states[1], RescueState::Missing);
  EXPECT_EQ(states[2], RescueState::Read);
  EXPECT_EQ(states[3], RescueState::Untried);
  EXPECT_EQ(states[4], RescueState::Untried);
}

}  // namespace
