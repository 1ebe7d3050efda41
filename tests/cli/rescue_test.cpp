// trelvan-cli rescue and archive as processes on virtual diskettes with fault plans: the image
// byte for byte, the per-file report against mtools' view of which file owns which cluster,
// the map against the fault plan, a rescue continued from its map, a second drive, and a box
// of diskettes changed between reads with its catalog.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/rescue_files.h"
#include "support/tools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kCli = TRELVAN_BINARY_DIR "/src/cli/trelvan-cli";

Bytes Pattern(size_t size, int seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = static_cast<std::uint8_t>((i * 131 + seed * 17) ^ (i >> 8));
  return b;
}

// The logical sectors of "logical":N within a file's object of a --json report.
std::vector<unsigned long> MissingOf(const std::string& json, const std::string& path,
                                     long* bytesLost) {
  std::vector<unsigned long> sectors;
  const size_t at = json.find("{\"path\":\"" + path + "\"");
  if (at == std::string::npos) return sectors;
  const size_t end = std::min(json.find("{\"path\":", at + 1), json.find("\"missing_elsewhere\""));
  const std::string part = json.substr(at, end == std::string::npos ? std::string::npos : end - at);
  const std::regex logical("\"logical\":([0-9]+)");
  for (std::sregex_iterator i(part.begin(), part.end(), logical), e; i != e; ++i)
    sectors.push_back(std::stoul((*i)[1]));
  std::smatch lost;
  if (std::regex_search(part, lost, std::regex("\"bytes_lost\":([0-9]+)")))
    *bytesLost = std::stol(lost[1]);
  return sectors;
}

class Rescue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy") || !HaveTool("mshowfat"))
      GTEST_SKIP() << "dosfstools/mtools missing";
  }
  // A 1.44M diskette with files F1.BIN .. Fn.BIN of those sizes and a label.
  std::string MakeDisk(const std::string& name, const std::vector<size_t>& files,
                       const std::string& label = "BOX", const std::string& sizeKb = "1440") {
    const std::string img = dir_.file(name);
    EXPECT_EQ(RunProgram({"mkfs.fat", "-C", "-n", label, img, sizeKb}).status, 0);
    for (size_t i = 0; i < files.size(); ++i) {
      std::string file(1, 'F');  // appended: gcc 12 at -O3 misreads "F" + string (-Wrestrict)
      file += std::to_string(i + 1);
      file += ".BIN";
      const std::string f = dir_.file(file);
      WriteFileBytes(f, Pattern(files[i], int(i + 1)));
      EXPECT_EQ(RunProgram({"mcopy", "-i", img, f, "::/"}).status, 0);
    }
    return img;
  }
  // Which file owns each data sector, as mtools sees the clusters.
  std::map<unsigned long, std::string> Owners(const std::string& img, int files) {
    const Bytes boot = ReadFileBytes(img);
    const unsigned reserved = boot[14] | boot[15] << 8, fats = boot[16],
                   rootEntries = boot[17] | boot[18] << 8, perFat = boot[22] | boot[23] << 8,
                   perCluster = boot[13];
    const unsigned long firstData = reserved + fats * perFat + rootEntries * 32 / 512;
    std::map<unsigned long, std::string> owners;
    for (int i = 1; i <= files; ++i) {
      const std::string name = "/F" + std::to_string(i) + ".BIN";
      const RunResult r = RunProgram({"mshowfat", "-i", img, "::" + name});
      EXPECT_EQ(r.status, 0) << r.err;
      const std::regex range("<([0-9]+)(-([0-9]+))?>");
      for (std::sregex_iterator m(r.out.begin(), r.out.end(), range), e; m != e; ++m) {
        const unsigned long a = std::stoul((*m)[1]);
        const unsigned long b = (*m)[3].matched ? std::stoul((*m)[3]) : a;
        for (unsigned long c = a; c <= b; ++c)
          for (unsigned k = 0; k < perCluster; ++k)
            owners[firstData + (c - 2) * perCluster + k] = name;
      }
    }
    return owners;
  }
  RunResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), kCli);
    return RunProgram(args, input);
  }
  TempDir dir_;
};

TEST_F(Rescue, ReportsEachFileAsMtoolsOwnsItsClustersAndMapsTheFaultPlan) {
  const std::vector<size_t> sizes = {30000, 5000, 70000};
  const std::string img = MakeDisk("a.img", sizes);
  auto owners = Owners(img, 3);
  // Always bad: one sector of F1, the last (partly used) sector of F3, a free one; F2 flaky.
  unsigned long f1 = 0, f2 = 0, f3 = 0;
  for (const auto& [sector, name] : owners) {
    if (name == "/F1.BIN" && f1 == 0) f1 = sector + 10;
    if (name == "/F2.BIN" && f2 == 0) f2 = sector + 3;
    if (name == "/F3.BIN") f3 = sector;
  }
  ASSERT_EQ(owners[f1], "/F1.BIN");
  const unsigned long freeSector = 2500;
  ASSERT_EQ(owners.count(freeSector), 0u);
  std::ofstream(img + ".faults") << "read-error " << f1 << "\nread-error " << f2
                                 << " times 3\nread-error " << f3 << "\nread-error " << freeSector
                                 << "\n";
  const std::string out = dir_.file("out.img"), map = dir_.file("out.map"),
                    svg = dir_.file("map.svg");
  const RunResult r =
      Run({"--drive=A=" + img, "rescue", "A:", out, "--map", map, "--picture", svg, "--json"});
  ASSERT_EQ(r.status, 5) << r.err << r.out;

  // Every file's lost sectors are those mtools says it owns; bytes lost count its size.
  long lost = -1;
  EXPECT_EQ(MissingOf(r.out, "/F1.BIN", &lost), std::vector<unsigned long>{f1});
  EXPECT_EQ(lost, 512);
  EXPECT_TRUE(MissingOf(r.out, "/F2.BIN", &lost).empty());
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(MissingOf(r.out, "/F3.BIN", &lost), std::vector<unsigned long>{f3});
  EXPECT_EQ(lost, long(70000 % 512));
  EXPECT_NE(r.out.find("\"missing_elsewhere\":[{\"logical\":2500,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"sectors_rescued\":1,"), std::string::npos) << r.out;

  // The image is the diskette's, the sectors that never read filled with 0xF6.
  Bytes expected = ReadFileBytes(img);
  for (unsigned long s : {f1, f3, freeSector})
    std::fill_n(expected.begin() + long(s * 512), 512, 0xF6);
  EXPECT_EQ(ReadFileBytes(out), expected);

  // The map marks bad exactly what always fails.
  const auto sectors = MapSectors(Text(map));
  ASSERT_EQ(sectors.size(), 2880u);
  for (const auto& [s, status] : sectors) {
    const bool bad = s == f1 || s == f3 || s == freeSector;
    ASSERT_EQ(status, bad ? '-' : '+') << s;
  }
  EXPECT_EQ(Text(svg).rfind("<svg", 0), 0u);
  // One cell a sector: the two always bad in files red, the free one pink, the flaky one
  // rescued on pass 3 in its shade of blue.
  const std::string picture = Text(svg);
  auto cells = [&](const std::string& fill) {
    size_t n = 0;
    for (size_t at = picture.find("fill=\"" + fill + "\" stroke"); at != std::string::npos;
         at = picture.find("fill=\"" + fill + "\" stroke", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(cells("#e53935"), 2u);
  EXPECT_EQ(cells("#f8bbd0"), 1u);
  EXPECT_EQ(cells("#42a5f5"), 1u);

  // Text report: the same per file.
  const RunResult again = Run({"--drive=A=" + img, "rescue", "A:", dir_.file("t.img")});
  EXPECT_EQ(again.status, 5);
  EXPECT_NE(again.out.find("DAMAGED  /F1.BIN (30000 bytes): 1 sector, 512 bytes lost"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("intact   /F2.BIN (5000 bytes)"), std::string::npos);

  // The diskette mended (or a better drive): the rescue goes on from the map, reads only the
  // missing sectors, and is complete. Free sectors are not gone back for without --free.
  std::remove((img + ".faults").c_str());
  const RunResult resumed = Run({"--drive=A=" + img, "rescue", "A:", out, "--map", map, "--free"});
  ASSERT_EQ(resumed.status, 0) << resumed.err << resumed.out;
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(img));
  for (const auto& [s, status] : MapSectors(Text(map))) ASSERT_EQ(status, '+') << s;
}

TEST_F(Rescue, SecondDriveGivesWhatTheFirstCannotRead) {
  const std::string a = MakeDisk("a.img", {40000});
  const std::string b = dir_.file("b.img");
  WriteFileBytes(b, ReadFileBytes(a));  // another copy of the same diskette
  std::ofstream(a + ".faults") << "read-error 40-41\n";
  std::ofstream(b + ".faults") << "read-error 60\n";
  const std::string out = dir_.file("out.img");
  const RunResult r = Run(
      {"--drive=A=" + a, "--drive=B=" + b, "rescue", "A:", out, "--also", "B:", "--passes", "1"},
      "\n");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.err.find("Insert the same diskette (or another copy of it) in B:"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(a));
  EXPECT_NE(r.out.find("Complete"), std::string::npos);
}

// Without its boot sector the files are still found by the drive's layout of the medium, and
// without the first FAT by the second copy.
TEST_F(Rescue, FilesAreFoundWithoutTheBootSectorOrTheFirstFat) {
  const std::string a = MakeDisk("a.img", {30000, 5000});
  auto owners = Owners(a, 2);
  unsigned long inF2 = 0;
  for (const auto& [sector, name] : owners)
    if (name == "/F2.BIN" && inF2 == 0) inF2 = sector;
  std::ofstream(a + ".faults") << "read-error 0\nread-error 1-9\nread-error " << inF2 << "\n";
  const RunResult r =
      Run({"--drive=A=" + a, "rescue", "A:", dir_.file("o.img"), "--json", "--passes", "1"});
  ASSERT_EQ(r.status, 5) << r.err;
  long lost = -1;
  EXPECT_TRUE(MissingOf(r.out, "/F1.BIN", &lost).empty());
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(MissingOf(r.out, "/F2.BIN", &lost), std::vector<unsigned long>{inF2});
  EXPECT_EQ(lost, 512);
  EXPECT_NE(r.out.find("\"belongs_to\":\"boot sector\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"missing_that_matter\":11,"), std::string::npos) << r.out;
}

// Directory sectors that never read hold the filler: the report names the directory damaged
// and lists no entries made of 0xF6 bytes, in a subdirectory or in the root directory.
TEST_F(Rescue, UnreadDirectorySectorsListNoEntriesOfTheFiller) {
  const std::string a = MakeDisk("a.img", {30000});
  ASSERT_EQ(RunProgram({"mmd", "-i", a, "::/SUB"}).status, 0);
  const std::string f = dir_.file("IN.BIN");
  WriteFileBytes(f, Pattern(3000, 9));
  ASSERT_EQ(RunProgram({"mcopy", "-i", a, f, "::/SUB"}).status, 0);
  const RunResult fat = RunProgram({"mshowfat", "-i", a, "::/SUB"});
  std::smatch cluster;
  ASSERT_TRUE(std::regex_search(fat.out, cluster, std::regex("<([0-9]+)")));
  const unsigned long sub = 33 + std::stoul(cluster[1]) - 2;  // one sector a cluster
  // The second root sector is empty on the diskette; the whole of SUB never reads.
  std::ofstream(a + ".faults") << "read-error 20\nread-error " << sub << "\n";
  const RunResult r = Run({"--drive=A=" + a, "rescue", "A:", dir_.file("o.img"), "--passes", "0"});
  ASSERT_EQ(r.status, 5) << r.err << r.out;
  EXPECT_NE(r.out.find("DAMAGED  /SUB (directory)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("intact   /F1.BIN"), std::string::npos) << r.out;
  size_t entries = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  intact", 0) == 0 || line.rfind("  DAMAGED", 0) == 0) ++entries;
  EXPECT_EQ(entries, 2u) << r.out;
}

TEST_F(Rescue, RefusesAMapThatDoesNotFitAndLosesNothing) {
  const std::string a = MakeDisk("a.img", {1000});
  const std::string out = dir_.file("out.img"), map = dir_.file("bad.map");
  WriteFileBytes(out, Bytes(368640, 0xAA));
  std::ofstream(map) << "0 +\n0 0x200000 +\n";
  const RunResult r = Run({"--drive=A=" + a, "rescue", "A:", out, "--map", map});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("bad.map: line 2: the map reaches past the end of the medium"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFileBytes(out), Bytes(368640, 0xAA));
}

TEST_F(Rescue, ArchiveOfABoxOfDisketteChangedBetweenReads) {
  // Three diskettes: two the same, one with a bad sector in a file.
  const std::string one = MakeDisk("one.img", {3000, 9000}, "FIRST");
  const std::string two = MakeDisk("two.img", {100000}, "SECOND");
  const auto owners = Owners(two, 1);
  const unsigned long bad = owners.begin()->first + 5;
  const std::string drive = dir_.file("drive.img");
  const std::string box = dir_.file("box");
  auto insert = [&](const std::string& from, const std::string& plan) {
    // A new file in the drive's place, as a changed diskette is a new medium; its plan first,
    // since the archive watches the drive and may start on the file at once.
    const std::string next = drive + ".new";
    WriteFileBytes(next, ReadFileBytes(from));
    std::ofstream(drive + ".faults") << plan;
    std::rename(next.c_str(), drive.c_str());
  };
  Child cli({kCli, "--drive=A=" + drive, "archive", "A:", box, "--name", "box1-##.img"}, {}, true);
  const std::vector<std::pair<std::string, std::string>> sequence = {
      {one, ""}, {one, ""}, {two, "read-error " + std::to_string(bad) + "\n"}};
  for (size_t i = 0; i < sequence.size(); ++i) {
    ASSERT_TRUE(cli.WaitForError("Insert diskette " + std::to_string(i + 1) + " in A:", 30000));
    insert(sequence[i].first, sequence[i].second);
    cli.Type("\n");
  }
  ASSERT_TRUE(cli.WaitForError("Insert diskette 4 in A:", 30000));
  cli.Type("q\n");
  const RunResult r = cli.Wait();
  EXPECT_EQ(r.status, 5) << r.err;  // one diskette saved incomplete

  EXPECT_EQ(ReadFileBytes(box + "/box1-01.img"), ReadFileBytes(one));
  EXPECT_EQ(ReadFileBytes(box + "/box1-02.img"), ReadFileBytes(one));
  const std::string jsonl = Text(box + "/catalog.jsonl");
  std::vector<std::string> lines;
  std::istringstream in(jsonl);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << jsonl;
  const RunResult sum = RunProgram({"sha256sum", box + "/box1-01.img"});
  const std::string digest = sum.out.substr(0, 64);
  EXPECT_NE(lines[0].find("\"image\":\"box1-01.img\",\"sha256\":\"" + digest +
                          "\",\"medium\":\"1.44M\",\"label\":\"FIRST\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"files\":2,"), std::string::npos);
  EXPECT_NE(lines[0].find("\"duplicate_of\":null"), std::string::npos);
  EXPECT_NE(lines[1].find("\"duplicate_of\":\"box1-01.img\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"label\":\"SECOND\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"bad_sectors\":1,\"damaged_files\":[\"/F1.BIN\"]"), std::string::npos)
      << lines[2];
  EXPECT_NE(lines[2].find("\"complete\":false"), std::string::npos);
  const std::string csv = Text(box + "/catalog.csv");
  EXPECT_EQ(csv.rfind("number,image,sha256,medium,label,serial,oem,", 0), 0u) << csv;
  EXPECT_NE(csv.find("\n3,box1-03.img,"), std::string::npos) << csv;
  // No temporary file is left in the box.
  const RunResult listing = RunProgram({"ls", "-A", box});
  EXPECT_EQ(listing.out,
            "box1-01.img\nbox1-02.img\nbox1-03.img\ncatalog.csv\ncatalog.jsonl\nfiles.csv\n"
            "files.jsonl\n");
}

// Ctrl-C stops a rescue: what was read is saved with its map, which a later run continues.
TEST_F(Rescue, InterruptedRescueIsSavedAndContinuedFromItsMap) {
  const std::string a = MakeDisk("a.img", {200000});
  std::ofstream(a + ".faults") << "speed 0.5\n";
  const std::string out = dir_.file("out.img"), map = dir_.file("out.map");
  Child child({kCli, "--drive=A=" + a, "rescue", "A:", out, "--map", map});
  ASSERT_TRUE(child.WaitForError("Reading: Track", 60000));
  child.Signal(SIGINT);
  const RunResult r = child.Wait();
  ASSERT_EQ(r.signal, SIGINT) << r.err;  // after the save, ended by the signal itself
  const auto sectors = MapSectors(Text(map));
  ASSERT_EQ(sectors.size(), 2880u);
  EXPECT_EQ(sectors.at(0), '+');
  EXPECT_EQ(sectors.at(2879), '?');
  EXPECT_NE(Text(map).find("     ?               1\n"), std::string::npos) << Text(map);

  std::remove((a + ".faults").c_str());
  const RunResult resumed = Run({"--drive=A=" + a, "rescue", "A:", out, "--map", map});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(a));
}

// Ctrl-C while the second diskette of a box is read: the first stays saved and catalogued, the
// second leaves nothing behind.
TEST_F(Rescue, InterruptedArchiveKeepsWhatWasSavedAndNoHalfFile) {
  const std::string small = MakeDisk("small.img", {3000}, "SMALL", "360");
  const std::string big = MakeDisk("big.img", {200000}, "BIG");
  const std::string drive = dir_.file("drive.img"), box = dir_.file("box");
  WriteFileBytes(drive, ReadFileBytes(small));
  Child cli({kCli, "--drive=A=" + drive, "archive", "A:", box}, {}, true);
  // The diskette in the drive at the start is read without a key.
  ASSERT_TRUE(cli.WaitForError("Insert diskette 2 in A:", 30000));
  const std::string next = drive + ".new";
  WriteFileBytes(next, ReadFileBytes(big));
  std::ofstream(drive + ".faults") << "speed 0.5\n";
  std::rename(next.c_str(), drive.c_str());
  cli.Type("\n");
  ASSERT_TRUE(cli.WaitForError("Reading: Track 1 of 80", 60000));
  cli.Signal(SIGINT);
  const RunResult r = cli.Wait();
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_EQ(ReadFileBytes(box + "/disk-0001.img"), ReadFileBytes(small));
  const RunResult listing = RunProgram({"ls", "-A", box});
  EXPECT_EQ(listing.out, "catalog.csv\ncatalog.jsonl\ndisk-0001.img\nfiles.csv\nfiles.jsonl\n");
  EXPECT_NE(Text(box + "/catalog.jsonl").find("\"label\":\"SMALL\""), std::string::npos);
}

}  // namespace
