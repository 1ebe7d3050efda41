// The virtual drive's model of a real one beyond the plain timing: the sector order each format
// lays down (kept in IMAGE.order), a drive that takes a track's sectors as they come, and the
// Linux floppy driver's track buffer, all as device time and recorded operations.
#include <gtest/gtest.h>

#include <fstream>

#include "disk/faultplan.h"
#include "disk/sectororder.h"
#include "disk/virtualdrive.h"
#include "diskette.h"

namespace {

constexpr double kMicrosPerByte = 16;  // 1.44M at 500 kbit/s
constexpr double kPitch = 682, kBody = 574, kFirst = 146;

std::string Text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A diskette (1.44M unless named) opened for formatting, its cylinder 1 formatted with sector 1
// at place `rotation`, without the read-back; the clock then stands at the index.
class FormattedTrack {
 public:
  FormattedTrack(const std::string& plan, USHORT rotation, Medium medium = Medium::k1440K)
      : disk(medium, plan), sectors(SpecOf(medium).sectorsPerTrack) {
    file = disk.Open(DeviceAccess::kReadWrite);
    EXPECT_TRUE(file);
    BIOSPARAMETERBLOCK record = MediumRecordOf(medium);
    BYTE command = USE_THIS_BPB;
    EXPECT_EQ(Ioctl(*file, DSK_SETDEVICEPARAMS, &command, record.raw.data()), NO_ERROR);
    BYTE parameter = 0, data = 0;
    EXPECT_EQ(Ioctl(*file, DSK_BEGINFORMAT, &parameter, &data), NO_ERROR);
    for (USHORT head = 0; head < 2; ++head) {
      TRACKFORMAT packet = FormatPacket(1, head, sectors);
      packet.command = static_cast<BYTE>(packet.command | kFormatOnly);
      for (USHORT place = 0; place < sectors; ++place) {
        packet.table[place].sector = static_cast<BYTE>((place + sectors - rotation) % sectors + 1);
      }
      EXPECT_EQ(Ioctl(*file, DSK_FORMATVERIFY, &packet, &data), NO_ERROR);
    }
  }
  // Device time of one track operation.
  double Time(USHORT function, USHORT head, USHORT first, USHORT count) {
    const double before = disk.Drive()->DeviceTimeMicros();
    std::vector<BYTE> data(size_t(sectors) * 512, 0xF6);
    TRACKLAYOUT packet = Layout(1, head, first, count, sectors);
    EXPECT_EQ(Ioctl(*file, function, &packet, data.data()), NO_ERROR);
    return disk.Drive()->DeviceTimeMicros() - before;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& op : disk.Drive()->Operations()) n += op.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  Diskette disk;
  USHORT sectors;
  std::unique_ptr<DiskFile> file;
};

}  // namespace

TEST(DriveModel, TimingStatementOfThePlan) {
  struct Case {
    const char* text;
    bool ok;
    DriveTiming timing;
  };
  const Case cases[] = {
      {"", true, DriveTiming::kInOrder},
      {"timing in-order\n", true, DriveTiming::kInOrder},
      {"timing any-order\n", true, DriveTiming::kAnyOrder},
      {"timing floppy-driver\n", true, DriveTiming::kFloppyDriver},
      {"timing\n", false, DriveTiming::kInOrder},
      {"timing fast\n", false, DriveTiming::kInOrder},
      {"timing any-order in-order\n", false, DriveTiming::kInOrder},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    std::string error;
    EXPECT_EQ(ParseFaultPlan(c.text, &plan, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(plan.timing, c.timing) << c.text;
      EXPECT_EQ(FormatFaultPlan(plan, 80), c.text) << "kept as written";
    } else {
      EXPECT_EQ(error, "line 1: \"timing\" is in-order, any-order or floppy-driver");
    }
  }
}

TEST(DriveModel, TheOrderOfAFormatIsKeptBesideTheImage) {
  FormattedTrack track("", 9);
  const std::string path = SectorOrderPath(track.disk.image);
  EXPECT_EQ(Text(path),
            "1:0 10 11 12 13 14 15 16 17 18 1 2 3 4 5 6 7 8 9\n"
            "1:1 10 11 12 13 14 15 16 17 18 1 2 3 4 5 6 7 8 9\n");
  SectorOrder order;
  std::string error;
  ASSERT_TRUE(LoadSectorOrder(track.disk.image, 18, &order, &error)) << error;
  EXPECT_EQ(order.PlaceOf(2, 1), 9);
  EXPECT_EQ(order.PlaceOf(2, 10), 0);
  EXPECT_TRUE(order.Plain(0, 18));

  // Formatted 1 to n again, the track needs no line; with none left the file goes.
  TRACKFORMAT packet = FormatPacket(1, 0, 18);
  packet.command = static_cast<BYTE>(packet.command | kFormatOnly);
  BYTE data = 0;
  ASSERT_EQ(Ioctl(*track.file, DSK_FORMATVERIFY, &packet, &data), NO_ERROR);
  EXPECT_EQ(Text(path), "1:1 10 11 12 13 14 15 16 17 18 1 2 3 4 5 6 7 8 9\n");
  packet.head = 1;
  for (auto& id : packet.table) id.head = 1;
  ASSERT_EQ(Ioctl(*track.file, DSK_FORMATVERIFY, &packet, &data), NO_ERROR);
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST(DriveModel, AnOrderFileThatIsNotUnderstoodLeavesThePlainOrder) {
  Diskette disk;
  const std::string path = SectorOrderPath(disk.image);
  for (const char* text : {"1:0 1 2 3\n", "1:2 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n",
                           "1:0 1 1 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n", "garbage\n"}) {
    ASSERT_TRUE(WriteFileBytes(path, std::vector<BYTE>(text, text + std::strlen(text))));
    SectorOrder order;
    std::string error;
    EXPECT_FALSE(LoadSectorOrder(disk.image, 18, &order, &error)) << text;
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    EXPECT_TRUE(order.Plain(2, 18)) << text;
  }
}

// Right after a format the head is at the index: sector 1 at place 9 is nine places away, in
// order; a drive that takes the sectors as they come reads the whole track from the index.
TEST(DriveModel, TimingFollowsTheOrderOfTheTrack) {
  FormattedTrack inOrder("", 9);
  EXPECT_DOUBLE_EQ(inOrder.Time(DSK_READTRACK, 0, 0, 1),
                   (kFirst + 9 * kPitch + kBody) * kMicrosPerByte);
  FormattedTrack anyOrder("timing any-order\n", 9);
  EXPECT_DOUBLE_EQ(anyOrder.Time(DSK_READTRACK, 0, 0, 18),
                   (kFirst + 17 * kPitch + kBody) * kMicrosPerByte);
  FormattedTrack plain("", 0);
  EXPECT_DOUBLE_EQ(plain.Time(DSK_READTRACK, 0, 0, 18),
                   (kFirst + 17 * kPitch + kBody) * kMicrosPerByte);
}

// DMF's 21 sectors a track are kept and timed like any other layout: the order file holds all
// 21, and a track read in order takes less than one revolution (586-byte pitch).
TEST(DriveModel, ADmfTrackKeepsAndTimesAllItsSectors) {
  FormattedTrack rotated("", 19, Medium::k1680K);
  EXPECT_EQ(Text(SectorOrderPath(rotated.disk.image)),
            "1:0 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 1 2\n"
            "1:1 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 1 2\n");
  SectorOrder order;
  std::string error;
  ASSERT_TRUE(LoadSectorOrder(rotated.disk.image, 21, &order, &error)) << error;
  EXPECT_EQ(order.PlaceOf(2, 21), 18);
  EXPECT_EQ(order.PlaceOf(2, 1), 19);
  // Sector 21 sits two places before the index: 18 places from it.
  EXPECT_DOUBLE_EQ(rotated.Time(DSK_READTRACK, 0, 20, 1),
                   (kFirst + 18 * 586 + kBody) * kMicrosPerByte);

  FormattedTrack plain("", 0, Medium::k1680K);
  const double wholeTrack = plain.Time(DSK_READTRACK, 0, 0, 21);
  EXPECT_DOUBLE_EQ(wholeTrack, (kFirst + 20 * 586 + kBody) * kMicrosPerByte);
  EXPECT_LT(wholeTrack, 200000);
}

// The driver lays down its own order: on cylinder 1 of a 1.44M diskette sector 1 sits at place
// 9 on head 0 and 12 on head 1, whatever the table asked for.
// The driver formats through the controller's FORMAT command with the table given; only a
// driver that takes no raw commands lays its own skew.
TEST(DriveModel, TheFloppyDriverFormatsWithItsOwnSkewOnlyWithoutRawCommands) {
  {
    FormattedTrack track("timing floppy-driver\n", 3);
    SectorOrder order;
    std::string error;
    ASSERT_TRUE(LoadSectorOrder(track.disk.image, 18, &order, &error)) << error;
    EXPECT_EQ(order.PlaceOf(2, 1), 3);
    EXPECT_EQ(order.PlaceOf(3, 1), 3);
  }
  FormattedTrack track("timing floppy-driver\nno-raw-commands\n", 0);
  SectorOrder order;
  std::string error;
  ASSERT_TRUE(LoadSectorOrder(track.disk.image, 18, &order, &error)) << error;
  EXPECT_EQ(order.PlaceOf(2, 1), 9);
  EXPECT_EQ(order.PlaceOf(3, 1), 12);
  unsigned char layout[18];
  FloppyDriverLayout(0, 0, 9, layout);
  EXPECT_EQ(layout[0], 1);
  FloppyDriverLayout(1, 0, 9, layout);  // 9 sectors: track shift 7, head shift 2
  EXPECT_EQ(layout[7], 1);
  EXPECT_EQ(layout[6], 9);
  FloppyDriverLayout(1, 1, 9, layout);
  EXPECT_EQ(layout[0], 1);
}

// A read goes on to the end of the cylinder into the driver's buffer, which then answers head 1
// without the drive; a read-back after a write empties it first, a second read-back does not.
TEST(DriveModel, TheFloppyDriverReadsOnToTheEndOfTheCylinder) {
  FormattedTrack track("timing floppy-driver\n", 0);
  const double first = track.Time(DSK_READTRACK, 0, 0, 18);
  EXPECT_GT(first, 2 * 180000);  // both heads
  EXPECT_EQ(track.Count("fdc read 1/0/1"), 1);
  EXPECT_DOUBLE_EQ(track.Time(DSK_READTRACK, 1, 0, 18), 0);
  EXPECT_DOUBLE_EQ(track.Time(DSK_READTRACK, 0, 4, 3), 0);
  EXPECT_EQ(track.Count("fdc read"), 1);

  track.Time(DSK_WRITETRACK, 0, 0, 18);
  track.Time(DSK_WRITETRACK, 1, 0, 18);
  EXPECT_EQ(track.Count("fdc write 1/0/1/18"), 1);
  EXPECT_GT(track.Time(DSK_VERIFYTRACK, 0, 0, 18), 2 * 180000);
  EXPECT_DOUBLE_EQ(track.Time(DSK_VERIFYTRACK, 1, 0, 18), 0);
  EXPECT_EQ(track.Count("fdc read"), 2);
  // Head 1 asked for first: the buffer then starts there and head 0 needs a read of its own.
  track.Time(DSK_WRITETRACK, 1, 0, 18);
  track.Time(DSK_VERIFYTRACK, 1, 0, 18);
  EXPECT_EQ(track.Count("fdc read 1/1/1"), 1);
  EXPECT_GT(track.Time(DSK_READTRACK, 0, 0, 18), 2 * 180000);
}
