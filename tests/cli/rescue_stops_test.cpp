// A rescue stopped every way a process can be stopped, at moments of its first and of a later
// pass, on a slowed virtual drive: what it left is consistent (every sector its map calls read
// is the diskette's in its image), and the rescue continued from it ends with the very image
// and map of a rescue that ran through. Then what must be refused before anything is read or
// merged: another diskette under a map, destinations that cannot be written, maps and images
// that are no regular files; and that a sector the image holds is kept when it fails later.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/rescue_files.h"
#include "support/tools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kCli = TRELVAN_BINARY_DIR "/src/cli/trelvan-cli";
// Always bad in the file, and one sector that reads on its third try.
const std::string kFaults = "read-error 1000-1299\nread-error 2000 times 2\n";

bool FileExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

Bytes Pattern(size_t size, int seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = static_cast<std::uint8_t>((i * 131 + seed * 17) ^ (i >> 8));
  return b;
}

class RescueFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "dosfstools/mtools missing";
  }
  // A 1.44M diskette nearly filled by one file.
  std::string MakeDisk(const std::string& name, const std::string& label = "BOX", int seed = 1) {
    const std::string img = dir_.file(name);
    EXPECT_EQ(RunProgram({"mkfs.fat", "-C", "-n", label, img, "1440"}).status, 0);
    const std::string f = dir_.file("F1.BIN");
    WriteFileBytes(f, Pattern(1200000, seed));
    EXPECT_EQ(RunProgram({"mcopy", "-o", "-i", img, f, "::/"}).status, 0);
    return img;
  }
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), kCli);
    return RunProgram(args);
  }
  // Every sector the map calls read holds the diskette's bytes in the image.
  void ExpectMapTrueToImage(const std::string& map, const std::string& image, const Bytes& disk) {
    const auto sectors = MapSectors(Text(map));
    ASSERT_EQ(sectors.size(), 2880u) << Text(map);
    const Bytes saved = ReadFileBytes(image);
    ASSERT_EQ(saved.size(), disk.size());
    for (const auto& [s, status] : sectors) {
      if (status != '+') continue;
      ASSERT_TRUE(std::equal(disk.begin() + long(s * 512), disk.begin() + long(s * 512 + 512),
                             saved.begin() + long(s * 512)))
          << "sector " << s;
    }
  }
  std::string Listing() { return RunProgram({"ls", "-A", dir_.path()}).out; }
  TempDir dir_;
};

enum class Stop { kInterrupt, kInterruptTwice, kTerminate, kHangUp, kKill };
enum class Moment { kFirstSave, kMidFirstPass, kLaterPass };

struct StopCase {
  const char* name;
  Stop stop;
  Moment moment;
};

class RescueStops : public RescueFiles, public ::testing::WithParamInterface<StopCase> {
 protected:
  // Polls the map the rescue saves every second until the moment has come.
  bool WaitFor(Moment moment, const std::string& map, size_t* readSeen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = Text(map);
      size_t read = 0;
      for (const auto& [s, status] : MapSectors(text)) read += status == '+';
      const bool come = moment == Moment::kFirstSave      ? !text.empty()
                        : moment == Moment::kMidFirstPass ? read >= 1500 && MapPass(text) == 1
                                                          : MapPass(text) >= 2;
      if (come) return *readSeen = read, true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_P(RescueStops, LeaveAConsistentMapAndContinueToTheSameImage) {
  const StopCase& c = GetParam();
  const std::string disk = MakeDisk("a.img");
  const Bytes diskBytes = ReadFileBytes(disk);
  // The rescue that runs through, on a drive of full speed.
  std::ofstream(disk + ".faults") << kFaults;
  const std::string refImage = dir_.file("ref.img"), refMap = dir_.file("ref.map");
  ASSERT_EQ(Run({"--drive=A=" + disk, "rescue", "A:", refImage, "--map", refMap}).status, 5);

  std::ofstream(disk + ".faults") << "speed 0.1\n" << kFaults;
  const std::string image = dir_.file("out.img"), map = dir_.file("out.map");
  Child child(
      {kCli, "--drive=A=" + disk, "rescue", "A:", image, "--map", map, "--save-every", "1"});
  size_t readSeen = 0;
  ASSERT_TRUE(WaitFor(c.moment, map, &readSeen));
  const int signals[] = {SIGINT, SIGINT, SIGTERM, SIGHUP, SIGKILL};
  const int signal = signals[int(c.stop)];
  child.Signal(signal);
  if (c.stop == Stop::kInterruptTwice) child.Signal(SIGINT);
  const RunResult stopped = child.Wait();
  // Ctrl-C ends by SIGINT itself once saved; SIGTERM and SIGHUP with 128 + the signal.
  const int expected[] = {128 + SIGINT, 128 + SIGINT, 128 + SIGTERM, 128 + SIGHUP, 128 + SIGKILL};
  EXPECT_EQ(stopped.status, expected[int(c.stop)]) << stopped.err;
  ExpectMapTrueToImage(map, image, diskBytes);
  // No save after the one seen took anything back, whatever the stop.
  size_t read = 0;
  for (const auto& [s, status] : MapSectors(Text(map))) read += status == '+';
  EXPECT_GE(read, readSeen);
  // A stop that can be caught leaves no temporary behind.
  if (c.stop != Stop::kInterruptTwice && c.stop != Stop::kKill) {
    EXPECT_EQ(Listing().find(".trelvan-save-"), std::string::npos) << Listing();
  }

  std::ofstream(disk + ".faults") << kFaults;
  const RunResult resumed = Run({"--drive=A=" + disk, "rescue", "A:", image, "--map", map});
  EXPECT_EQ(resumed.status, 5) << resumed.err;
  EXPECT_EQ(ReadFileBytes(image), ReadFileBytes(refImage));
  EXPECT_EQ(MapSectors(Text(map)), MapSectors(Text(refMap)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RescueStops,
    ::testing::Values(StopCase{"InterruptAtFirstSave", Stop::kInterrupt, Moment::kFirstSave},
                      StopCase{"InterruptMidFirstPass", Stop::kInterrupt, Moment::kMidFirstPass},
                      StopCase{"InterruptInLaterPass", Stop::kInterrupt, Moment::kLaterPass},
                      StopCase{"TwiceAtFirstSave", Stop::kInterruptTwice, Moment::kFirstSave},
                      StopCase{"TwiceMidFirstPass", Stop::kInterruptTwice, Moment::kMidFirstPass},
                      StopCase{"TwiceInLaterPass", Stop::kInterruptTwice, Moment::kLaterPass},
                      StopCase{"TerminateAtFirstSave", Stop::kTerminate, Moment::kFirstSave},
                      StopCase{"TerminateMidFirstPass", Stop::kTerminate, Moment::kMidFirstPass},
                      StopCase{"TerminateInLaterPass", Stop::kTerminate, Moment::kLaterPass},
                      StopCase{"HangUpAtFirstSave", Stop::kHangUp, Moment::kFirstSave},
                      StopCase{"HangUpMidFirstPass", Stop::kHangUp, Moment::kMidFirstPass},
                      StopCase{"HangUpInLaterPass", Stop::kHangUp, Moment::kLaterPass},
                      StopCase{"KillAtFirstSave", Stop::kKill, Moment::kFirstSave},
                      StopCase{"KillMidFirstPass", Stop::kKill, Moment::kMidFirstPass},
                      StopCase{"KillInLaterPass", Stop::kKill, Moment::kLaterPass}),
    [](const auto& param) { return std::string(param.param.name); });

// A stop that can be caught saves at once, not only at the next periodic save: with none due
// for an hour, what the first pass read is in the files after each of them.
TEST_F(RescueFiles, EveryStopThatCanBeCaughtSavesAtOnce) {
  const std::string disk = MakeDisk("a.img");
  const Bytes diskBytes = ReadFileBytes(disk);
  std::ofstream(disk + ".faults") << "speed 0.1\n";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string image = dir_.file("out.img"), map = dir_.file("out.map");
    std::remove(image.c_str());
    std::remove(map.c_str());
    Child child(
        {kCli, "--drive=A=" + disk, "rescue", "A:", image, "--map", map, "--save-every", "3600"});
    ASSERT_TRUE(child.WaitForError("Reading: Track", 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    child.Signal(signal);
    const RunResult r = child.Wait();
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    ExpectMapTrueToImage(map, image, diskBytes);
    size_t read = 0;
    for (const auto& [s, status] : MapSectors(Text(map))) read += status == '+';
    EXPECT_GT(read, 0u) << signal;
    EXPECT_EQ(MapPass(Text(map)), 1) << Text(map);
  }
}

// A signal ignored by whoever started the program (nohup, a background job of a script) does
// not stop a rescue: it runs to its end.
TEST_F(RescueFiles, ASignalIgnoredAtTheStartIsIgnored) {
  if (!HaveTool("sh")) GTEST_SKIP() << "sh missing";
  const std::string disk = MakeDisk("a.img");
  std::ofstream(disk + ".faults") << "speed 0.05\n";
  for (const auto& [signal, name] : {std::pair{SIGHUP, "HUP"}, std::pair{SIGINT, "INT"}}) {
    const std::string image = dir_.file("out.img");
    std::remove(image.c_str());
    Child child({"sh", "-c", std::string("trap '' ") + name + "; exec \"$0\" \"$@\"", kCli,
                 "--drive=A=" + disk, "rescue", "A:", image});
    ASSERT_TRUE(child.WaitForError("Reading: Track", 60000));
    child.Signal(signal);
    const RunResult r = child.Wait();
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(ReadFileBytes(image), ReadFileBytes(disk)) << name;
  }
}

// A stopped rescue's report: what was not tried yet is no loss.
TEST_F(RescueFiles, AStoppedRescueReportsWhatWasNotTriedYet) {
  const std::string disk = MakeDisk("a.img");
  std::ofstream(disk + ".faults") << "speed 0.1\n";
  Child child({kCli, "--drive=A=" + disk, "rescue", "A:", dir_.file("o.img"), "--map",
               dir_.file("o.map"), "--save-every", "1"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Text(dir_.file("o.map")).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  child.Signal(SIGINT);
  const RunResult r = child.Wait();
  ASSERT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_NE(r.out.find("  not yet  /F1.BIN (1200000 bytes): "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" sectors not tried yet\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DAMAGED"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("lost"), std::string::npos) << r.out;
}

// Another diskette under the map of a stopped rescue: refused before anything is merged,
// whether the map records the diskette or (made by ddrescue) only the image can tell.
struct OtherDiskette {
  const char* name;
  bool sameBootSector;  // a copy of the first with a file more: only its FAT tells
  bool ddrescueMap;     // the identity lines taken out
  const char* differs;
};
class RescueOtherDiskette : public RescueFiles,
                            public ::testing::WithParamInterface<OtherDiskette> {};

TEST_P(RescueOtherDiskette, IsRefusedAndNothingChanges) {
  const OtherDiskette& c = GetParam();
  const std::string first = MakeDisk("first.img");
  const std::string drive = dir_.file("drive.img");
  WriteFileBytes(drive, ReadFileBytes(first));
  const std::string image = dir_.file("out.img"), map = dir_.file("out.map");
  std::ofstream(drive + ".faults") << "read-error 2000-2879\n";
  ASSERT_EQ(
      Run({"--drive=A=" + drive, "rescue", "A:", image, "--map", map, "--passes", "0"}).status, 5);
  if (c.ddrescueMap) {
    std::string text = Text(map), kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("# Diskette ", 0) != 0) kept += line + "\n";
    std::ofstream(map) << kept;
  }
  // The same diskette continues.
  const std::string mapBefore = Text(map);
  std::remove((drive + ".faults").c_str());
  const std::string copyImage = dir_.file("copy.img"), copyMap = dir_.file("copy.map");
  WriteFileBytes(copyImage, ReadFileBytes(image));
  std::ofstream(copyMap) << mapBefore;
  EXPECT_EQ(
      Run({"--drive=A=" + drive, "rescue", "A:", copyImage, "--map", copyMap, "--free"}).status, 0);
  EXPECT_EQ(ReadFileBytes(copyImage), ReadFileBytes(first));

  // Another one of the same medium does not.
  std::string second;
  if (c.sameBootSector) {
    second = dir_.file("second.img");
    WriteFileBytes(second, ReadFileBytes(first));
    const std::string more = dir_.file("MORE.TXT");
    WriteFileBytes(more, Pattern(3000, 7));
    ASSERT_EQ(RunProgram({"mcopy", "-i", second, more, "::/"}).status, 0);
  } else {
    second = MakeDisk("second.img", "OTHER", 2);
  }
  WriteFileBytes(drive, ReadFileBytes(second));
  const Bytes imageBefore = ReadFileBytes(image);
  const RunResult r = Run({"--drive=A=" + drive, "rescue", "A:", image, "--map", map});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("the diskette in A: is not the one "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.differs), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(image), imageBefore);
  EXPECT_EQ(Text(map), mapBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RescueOtherDiskette,
    ::testing::Values(OtherDiskette{"OtherSerialAndLabel", false, false, "serial "},
                      OtherDiskette{"SameBootSectorOtherFat", true, false, "first FAT SHA-256 "},
                      OtherDiskette{"DdrescueMapOtherBootSector", false, true,
                                    "sector 0 of the system area differs"},
                      OtherDiskette{"DdrescueMapOtherFat", true, true,
                                    "of the system area differs"}),
    [](const auto& param) { return std::string(param.param.name); });

// Where the system area never reads, the first track the image holds tells the diskettes apart.
TEST_F(RescueFiles, AnotherDisketteWithoutASystemAreaIsToldByItsFiles) {
  const std::string first = MakeDisk("first.img");
  const std::string second = MakeDisk("second.img", "OTHER", 2);
  const std::string drive = dir_.file("drive.img");
  WriteFileBytes(drive, ReadFileBytes(first));
  const std::string cylinderZero = "read-error 0-35\n";
  std::ofstream(drive + ".faults") << cylinderZero;
  const std::string image = dir_.file("out.img"), map = dir_.file("out.map");
  ASSERT_EQ(
      Run({"--drive=A=" + drive, "rescue", "A:", image, "--map", map, "--passes", "0"}).status, 5);
  const Bytes imageBefore = ReadFileBytes(image);
  const std::string mapBefore = Text(map);
  EXPECT_EQ(Text(map).find("# Diskette serial"), std::string::npos) << Text(map);

  WriteFileBytes(drive, ReadFileBytes(second));
  std::ofstream(drive + ".faults") << cylinderZero;
  const RunResult other = Run({"--drive=A=" + drive, "rescue", "A:", image, "--map", map});
  EXPECT_EQ(other.status, 3) << other.err;
  EXPECT_NE(other.err.find("sector 36 differs"), std::string::npos) << other.err;
  EXPECT_EQ(ReadFileBytes(image), imageBefore);
  EXPECT_EQ(Text(map), mapBefore);

  WriteFileBytes(drive, ReadFileBytes(first));
  std::ofstream(drive + ".faults") << cylinderZero;
  const RunResult same = Run({"--drive=A=" + drive, "rescue", "A:", image, "--map", map});
  EXPECT_EQ(same.status, 5) << same.err;
  EXPECT_EQ(same.err.find("is not the one"), std::string::npos) << same.err;
}

// A sector the image holds stays when it fails later: a map older than its image (its save
// failed after the image's) cannot make a later run fill good sectors with the filler.
TEST_F(RescueFiles, ASectorTheImageHoldsIsKeptWhenItFailsLater) {
  const std::string disk = MakeDisk("a.img");
  const std::string image = dir_.file("out.img"), map = dir_.file("out.map");
  WriteFileBytes(image, ReadFileBytes(disk));
  std::ofstream(map) << "# Mapfile\n0x00000000 ? 1\n0x00000000 0x00168000 ?\n";
  std::ofstream(disk + ".faults") << "read-error 500-1500\n";
  const RunResult r = Run({"--drive=A=" + disk, "rescue", "A:", image, "--map", map});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(ReadFileBytes(image), ReadFileBytes(disk));
}

// Destinations that cannot be written are refused before the first read, and nothing is
// left behind.
struct Destination {
  const char* name;
  const char* folder;  // made as: "missing", "file", "readonly", "full"
  bool forMap;
  const char* says;
};
class RescueDestination : public RescueFiles, public ::testing::WithParamInterface<Destination> {
 protected:
  void TearDown() override {
    if (!mounted_.empty()) ::umount(mounted_.c_str());
  }
  // A small file system of its own, read-only or full; false where none can be mounted.
  bool Mount(const std::string& at, bool readOnly) {
    ::mkdir(at.c_str(), 0755);
    if (::mount("tmpfs", at.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=1m") != 0)
      return false;
    mounted_ = at;
    if (!readOnly) {
      // Filled to the last block.
      std::ofstream fill(at + "/fill", std::ios::binary);
      const std::string block(4096, 'x');
      while (fill.write(block.data(), long(block.size())) && fill.flush()) {
      }
    }
    return true;
  }
  std::string mounted_;
};

TEST_P(RescueDestination, IsRefusedBeforeTheFirstRead) {
  const Destination& c = GetParam();
  const std::string disk = MakeDisk("a.img");
  std::ofstream(disk + ".faults") << "log\n";
  const std::string folder = dir_.file("dest");
  const std::string kind = c.folder;
  if (kind == "file") WriteFileBytes(folder, Bytes(10, 1));
  if ((kind == "readonly" || kind == "full") && !Mount(folder, kind == "readonly"))
    GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string image = c.forMap ? dir_.file("out.img") : folder + "/out.img";
  const std::string map = c.forMap ? folder + "/out.map" : dir_.file("out.map");
  const RunResult r = Run({"--drive=A=" + disk, "rescue", "A:", image, "--map", map});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  // The drive was asked for its medium, never for a sector.
  const std::string log = Text(disk + ".log");
  EXPECT_EQ(log.find("\nread"), std::string::npos) << log;
  EXPECT_FALSE(FileExists(image));
  EXPECT_FALSE(FileExists(map));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RescueDestination,
    ::testing::Values(Destination{"ImageNoFolder", "missing", false, "dest: no such folder"},
                      Destination{"ImageFolderIsAFile", "file", false, "dest: not a folder"},
                      Destination{"ImageReadOnly", "readonly", false, "dest: cannot be written"},
                      Destination{"ImageFull", "full", false, "dest: no room for 1474560 bytes"},
                      Destination{"MapNoFolder", "missing", true, "dest: no such folder"},
                      Destination{"MapFolderIsAFile", "file", true, "dest: not a folder"},
                      Destination{"MapReadOnly", "readonly", true, "dest: cannot be written"},
                      Destination{"MapFull", "full", true, "dest: no room for "}),
    [](const auto& param) { return std::string(param.param.name); });

// The map's folder turns read-only while the rescue reads: the next save fails, the rescue
// stops and says so, and what is on disk still continues to the image of a rescue that ran
// through.
TEST_F(RescueDestination, AMapThatCannotBeSavedStopsTheRescueLoudly) {
  const std::string disk = MakeDisk("a.img");
  std::ofstream(disk + ".faults") << kFaults;
  const std::string refImage = dir_.file("ref.img"), refMap = dir_.file("ref.map");
  ASSERT_EQ(Run({"--drive=A=" + disk, "rescue", "A:", refImage, "--map", refMap}).status, 5);

  const std::string folder = dir_.file("maps");
  if (!Mount(folder, false)) GTEST_SKIP() << "no tmpfs can be mounted here";
  std::remove((folder + "/fill").c_str());
  std::ofstream(disk + ".faults") << "speed 0.1\n" << kFaults;
  const std::string image = dir_.file("out.img"), map = folder + "/out.map";
  Child child(
      {kCli, "--drive=A=" + disk, "rescue", "A:", image, "--map", map, "--save-every", "1"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Text(map).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  const RunResult stopped = child.Wait();
  EXPECT_EQ(stopped.status, 3) << stopped.err;
  EXPECT_NE(stopped.err.find("out.map: "), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("The rescue stopped"), std::string::npos) << stopped.err;
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);

  std::ofstream(disk + ".faults") << kFaults;
  const RunResult resumed = Run({"--drive=A=" + disk, "rescue", "A:", image, "--map", map});
  EXPECT_EQ(resumed.status, 5) << resumed.err;
  EXPECT_EQ(ReadFileBytes(image), ReadFileBytes(refImage));
  EXPECT_EQ(MapSectors(Text(map)), MapSectors(Text(refMap)));
}

TEST_F(RescueFiles, ArchiveIntoAFolderThatCannotBeWrittenIsRefusedFirst) {
  const std::string disk = MakeDisk("a.img");
  const std::string file = dir_.file("box");
  WriteFileBytes(file, Bytes(10, 1));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {file, "box: not a folder"},
      {file + "/inner", "box/inner: the folder cannot be made (Not a directory)"},
  };
  for (const auto& [box, says] : cases) {
    const RunResult r = RunProgram({kCli, "--drive=A=" + disk, "archive", "A:", box}, "\n");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Insert diskette 1"), std::string::npos) << r.err;
  }
}

// A map or image that is no regular file is refused at once, never waited on or read without
// end.
TEST_F(RescueFiles, MapsAndImagesThatAreNoRegularFilesAreRefused) {
  const std::string disk = MakeDisk("a.img");
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string map = dir_.file("ok.map");
  std::ofstream(map) << "0 ?\n0 0x168000 ?\n";
  const std::string image = dir_.file("out.img");
  const std::vector<std::vector<std::string>> cases = {
      {image, "--map", fifo},
      {image, "--map", "/dev/zero"},
      {"/dev/zero", "--map", map},
      {fifo, "--map", map},
      // Destinations of a new rescue: each save would block on the pipe, or go to a device.
      {fifo},
      {"/dev/zero"},
      {image, "--picture", fifo},
  };
  for (const auto& operands : cases) {
    std::vector<std::string> args = {"--drive=A=" + disk, "rescue", "A:"};
    args.insert(args.end(), operands.begin(), operands.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 3) << operands[0] << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(image)) << operands[0];
  }
}

}  // namespace
