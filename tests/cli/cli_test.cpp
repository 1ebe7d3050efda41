// trelvan-cli run as a process on virtual diskettes (image files with fault plans beside them)
// and image files, checked with cmp-like byte comparisons, dosfstools and mtools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kCli = TRELVAN_BINARY_DIR "/src/cli/trelvan-cli";

bool HaveOutsideTools() {
  return HaveTool("mkfs.fat") && HaveTool("mcopy") && HaveTool("fsck.fat");
}

// F1.BIN, F2.BIN, ...; appended, since gcc 12 at -O3 misreads "F" + string (-Wrestrict).
std::string FileName(size_t number) {
  std::string name(1, 'F');
  name += std::to_string(number);
  name += ".BIN";
  return name;
}

// Bytes that say where they came from, so that a misplaced sector shows.
Bytes Pattern(size_t size, int seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) ^ (i >> 9));
  return b;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOutsideTools()) GTEST_SKIP() << "dosfstools/mtools missing";
  }

  // A formatted diskette image of sizeKb with files F1.BIN .. Fn.BIN of the given sizes. 1680
  // is a DMF diskette, which mformat makes (mkfs.fat has no such layout).
  std::string MakeDisk(const std::string& name, int sizeKb, const std::vector<size_t>& files,
                       const std::string& label = "") {
    const std::string img = dir_.file(name);
    std::vector<std::string> mkfs = {"mkfs.fat", "-C"};
    if (!label.empty()) mkfs.insert(mkfs.end(), {"-n", label});
    mkfs.insert(mkfs.end(), {img, std::to_string(sizeKb)});
    if (sizeKb == 1680) {
      mkfs = {"mformat", "-C", "-i", img,  "-t", "80", "-h", "2",  "-s",
              "21",      "-c", "4",  "-r", "1",  "-L", "5",  "-m", "0xF0"};
      if (!label.empty()) mkfs.insert(mkfs.end(), {"-v", label});
      mkfs.push_back("::");
    }
    EXPECT_EQ(RunProgram(mkfs).status, 0);
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string f = dir_.file(FileName(i + 1));
      WriteFileBytes(f, Pattern(files[i], static_cast<int>(i + 1)));
      EXPECT_EQ(RunProgram({"mcopy", "-i", img, f, "::/"}).status, 0);
    }
    return img;
  }
  void Faults(const std::string& img, const std::string& plan) {
    std::ofstream(img + ".faults") << plan;
  }
  RunResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), kCli);
    return RunProgram(args, input);
  }
  // The files of the first n on a diskette image, read back by mtools, against what was put.
  void ExpectFiles(const std::string& img, const std::vector<size_t>& files) {
    EXPECT_EQ(RunProgram({"fsck.fat", "-n", img}).status, 0) << img;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string name = FileName(i + 1);
      const std::string back = dir_.file("back-" + name);
      ASSERT_EQ(RunProgram({"mcopy", "-n", "-i", img, "::/" + name, back}).status, 0) << name;
      EXPECT_EQ(ReadFileBytes(back), Pattern(files[i], static_cast<int>(i + 1))) << name;
    }
  }
  // Sets a FAT entry in both FAT copies of a 1.44M image, as a damaged or checked disk has it.
  void SetFatEntry(Bytes& bytes, int cluster, int value) {
    for (int copy = 0; copy < 2; ++copy) {
      std::uint8_t* p = bytes.data() + 512 + copy * 9 * 512 + cluster * 3 / 2;
      int w = p[0] | (p[1] << 8);
      w = (cluster & 1) ? ((w & 0x000F) | (value << 4)) : ((w & 0xF000) | value);
      p[0] = static_cast<std::uint8_t>(w);
      p[1] = static_cast<std::uint8_t>(w >> 8);
    }
  }
  void MarkBad(const std::string& img, int cluster) {
    Bytes bytes = ReadFileBytes(img);
    SetFatEntry(bytes, cluster, 0xFF7);
    ASSERT_TRUE(WriteFileBytes(img, bytes));
  }
  std::string A(const std::string& img) { return "--drive=A=" + img; }
  std::string B(const std::string& img) { return "--drive=B=" + img; }

  TempDir dir_;
};

TEST_F(Cli, ReadSavesTheDisketteAndWriteLoadsIt) {
  const std::vector<size_t> files = {30000, 1, 150000};
  const std::string src = MakeDisk("src.img", 1440, files, "SOURCE");
  const std::string saved = dir_.file("saved.img");
  RunResult r = Run({A(src), "read", "A:", saved});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(saved), ReadFileBytes(src));  // raw: the sector image itself

  const std::string vm = dir_.file("saved.vmdisk");
  ASSERT_EQ(Run({A(src), "read", "A:", vm, "--format", "vmdisk"}).status, 0);
  const Bytes vmBytes = ReadFileBytes(vm);
  ASSERT_EQ(vmBytes.size(), 1474568u);
  EXPECT_EQ(Bytes(vmBytes.begin(), vmBytes.begin() + 8),
            (Bytes{0x00, 0x02, 0x50, 0x00, 0x12, 0x00, 0x00, 0x02}));

  const std::string target = MakeDisk("target.img", 1440, {});
  r = Run({B(target), "write", vm, "B:"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectFiles(target, files);
}

// Outside tools make the source; trelvan-cli copies it to the paired medium and saves that;
// dosfstools and mtools must find a sound file system with every file intact.
TEST_F(Cli, CopyToThePairedMediumPassesFsckAndMtools) {
  struct Case {
    int from, to;
  } cases[] = {{360, 720}, {720, 360}, {1200, 1440}, {1440, 1200}};
  const std::vector<size_t> files = {20000, 512, 70001};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "K -> " + std::to_string(c.to) + "K");
    const std::string src = MakeDisk(std::to_string(c.from) + "-source.img", c.from, files);
    const std::string tgt = MakeDisk(std::to_string(c.to) + "-target.img", c.to, {});
    const std::string saved = dir_.file("copy" + std::to_string(c.to) + ".img");
    const RunResult copy = Run({A(src), B(tgt), "copy", "A:", "B:"});
    ASSERT_EQ(copy.status, 0) << "repeat: " << kCli << " " << A(src) << " " << B(tgt)
                              << " copy A: B:\n"
                              << copy.err;
    const RunResult save = Run({B(tgt), "read", "B:", saved});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(ReadFileBytes(saved).size(), static_cast<size_t>(c.to) * 1024);
    ExpectFiles(saved, files);
    // The same conversion without a diskette.
    const std::string converted = dir_.file("conv" + std::to_string(c.to) + ".img");
    const std::string medium = c.to == 360    ? "360K"
                               : c.to == 720  ? "720K"
                               : c.to == 1200 ? "1.2M"
                                              : "1.44M";
    ASSERT_EQ(Run({"convert", src, converted, "--medium", medium}).status, 0);
    ExpectFiles(converted, files);
  }
}

// Diskettes made elsewhere, through trelvan-cli to the paired medium and saved: fsck.fat finds
// nothing wrong, and every file mtools reads from the result is the file it reads from the
// original.
TEST_F(Cli, CorpusDiskettesSurviveTheCopyToThePairedMedium) {
  const std::string corpus = TRELVAN_SOURCE_DIR "/../shared/corpus";
  if (RunProgram({"test", "-d", corpus}).status != 0) GTEST_SKIP() << "no corpus";
  // The FreeDOS 1.2M and 1.44M diskettes have 1024-byte clusters, which the formatted 1.44M and
  // 1.2M targets (512-byte clusters) cannot take: refused, and nothing written.
  struct Case {
    const char* name;
    int to;
    bool fits;
  } cases[] = {{"freedos_bootdisk_360K.img", 720, true},
               {"freedos_bootdisk_720K.img", 360, true},
               {"freedos_bootdisk_1200K.img", 1440, false},
               {"freedos_bootdisk_1.4MB.img", 1200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = corpus + "/" + c.name;
    // A copy, so that the corpus is never a drive that could be written.
    const std::string src = dir_.file(std::string("src-") + c.name);
    ASSERT_TRUE(WriteFileBytes(src, ReadFileBytes(original)));
    const std::string tgt = MakeDisk("to" + std::to_string(c.to) + ".img", c.to, {});
    const std::string saved = dir_.file("saved" + std::to_string(c.to) + ".img");
    const Bytes blank = ReadFileBytes(tgt);
    const RunResult copy = Run({A(src), B(tgt), "copy", "A:", "B:"});
    if (!c.fits) {
      EXPECT_EQ(copy.status, 3);
      EXPECT_NE(copy.err.find("Incompatible drive type"), std::string::npos) << copy.err;
      EXPECT_EQ(ReadFileBytes(tgt), blank);
      continue;
    }
    ASSERT_EQ(copy.status, 0) << "repeat: " << kCli << " " << A(src) << " " << B(tgt)
                              << " copy A: B:\n"
                              << copy.err;
    ASSERT_EQ(Run({B(tgt), "read", "B:", saved}).status, 0);
    EXPECT_EQ(RunProgram({"fsck.fat", "-n", saved}).status, 0);
    const RunResult listing = RunProgram({"mdir", "-/", "-b", "-a", "-i", original, "::"});
    std::istringstream lines(listing.out);
    int files = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("::", 0) != 0 || line.back() == '/') continue;
      const std::string a = dir_.file("a"), b = dir_.file("b");
      ASSERT_EQ(RunProgram({"mcopy", "-n", "-i", original, line, a}).status, 0) << line;
      ASSERT_EQ(RunProgram({"mcopy", "-n", "-i", saved, line, b}).status, 0) << line;
      EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b)) << line;
      ++files;
    }
    EXPECT_GT(files, 4);
  }
}

// A DMF diskette the whole way: read from a virtual drive, saved raw and as VMDISK, written to a
// blank DMF diskette (formatted on the way), compared, and found whole by mtools and fsck.fat.
// DMF and 1.44M refuse each other every way, leaving the target as it was.
TEST_F(Cli, DmfDisketteGoesTheWholeRoad) {
  if (!HaveTool("mformat") || !HaveTool("mdir") || !HaveTool("mtype")) GTEST_SKIP() << "mtools";
  const std::vector<size_t> files = {30000, 1, 150000, 600000};
  const std::string src = MakeDisk("dmf.img", 1680, files, "DMFDISK");
  const std::string text = dir_.file("README.TXT");
  std::ofstream(text) << "Disk 1 of 12\r\n";
  ASSERT_EQ(RunProgram({"mmd", "-i", src, "::SETUP"}).status, 0);
  ASSERT_EQ(RunProgram({"mcopy", "-i", src, text, "::SETUP/"}).status, 0);

  const std::string raw = dir_.file("saved.img");
  RunResult r = Run({A(src), "read", "A:", raw});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(raw), ReadFileBytes(src));
  const std::string vm = dir_.file("saved.vmdisk");
  ASSERT_EQ(Run({A(src), "read", "A:", vm, "--format", "vmdisk"}).status, 0);
  const Bytes vmBytes = ReadFileBytes(vm);
  ASSERT_EQ(vmBytes.size(), 1720328u);
  EXPECT_EQ(Bytes(vmBytes.begin(), vmBytes.begin() + 8),
            (Bytes{0x00, 0x02, 0x50, 0x00, 0x15, 0x00, 0x00, 0x02}));

  const std::string blank = dir_.file("blank.img");
  r = Run({"vdisk", "create", blank, "--medium", "1.68M", "--unformatted"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({B(blank), "write", vm, "B:"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({B(blank), "compare", raw, "B:"});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectFiles(blank, files);
  const RunResult listing = RunProgram({"mdir", "-i", blank, "::"});
  EXPECT_NE(listing.out.find("DMFDISK"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("SETUP"), std::string::npos) << listing.out;
  EXPECT_EQ(RunProgram({"mtype", "-i", blank, "::SETUP/README.TXT"}).out, "Disk 1 of 12\r\n");
  // Past the boot sector (whose serial number is the new diskette's) the copy is the source.
  const Bytes written = ReadFileBytes(blank);
  const Bytes original = ReadFileBytes(src);
  ASSERT_EQ(written.size(), original.size());
  EXPECT_TRUE(std::equal(written.begin() + 512, written.end(), original.begin() + 512));

  const std::string hd = MakeDisk("hd.img", 1440, {});
  const std::string hdFull = MakeDisk("hdfull.img", 1440, {5000});
  const Bytes hdBefore = ReadFileBytes(hd);
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  } refusals[] = {
      {{B(hd), "write", raw, "B:"}, "Incompatible drive type"},
      {{B(hd), "compare", raw, "B:"}, "Incompatible drive type"},
      {{B(blank), "write", hdFull, "B:", "--yes"}, "Incompatible drive type"},
      {{"compare", raw, hdFull}, "Incompatible drive type"},
      {{"convert", raw, dir_.file("out.img"), "--medium", "1.44M"}, "has no paired medium"},
      {{"convert", hdFull, dir_.file("out.img"), "--medium", "1.68M"}, "only to its paired"},
  };
  for (const Refusal& c : refusals) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    r = Run(c.args);
    EXPECT_EQ(r.status, 3) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(ReadFileBytes(hd), hdBefore);
  EXPECT_EQ(ReadFileBytes(blank), written);
}

TEST_F(Cli, CompareTellsEqualFromDifferentAndExplainsWhere) {
  const std::vector<size_t> files = {5000, 9000};
  const std::string src = MakeDisk("src.img", 720, files);
  const std::string copy = dir_.file("copy.img");
  ASSERT_EQ(Run({A(src), "read", "A:", copy}).status, 0);
  EXPECT_EQ(Run({A(src), "compare", "A:", copy}).status, 0);
  EXPECT_EQ(Run({A(src), "compare", copy, "A:"}).status, 0);

  // One byte of F2.BIN changes on the diskette: the second file lies after the first's ten
  // clusters of 1024 bytes; its first sector is data sector 14 + 2 * 10 (sector 34).
  Bytes bytes = ReadFileBytes(src);
  bytes[34 * 512 + 7] ^= 0xFF;
  ASSERT_TRUE(WriteFileBytes(src, bytes));
  RunResult r = Run({A(src), "compare", "A:", copy, "--explain"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Diskettes are different !"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("cylinder 1, head 1, sector 8: /F2.BIN"), std::string::npos) << r.out;

  r = Run({A(src), "compare", copy, "A:", "--explain", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.out.find(R"("differences":[{"cylinder":1,"head":1,"sector":8,"belongs_to":"/F2.BIN"}])"),
      std::string::npos)
      << r.out;
}

TEST_F(Cli, CopiesAskForEachNextDisketteOnStandardInput) {
  const std::vector<size_t> files = {40000};
  const std::string src = MakeDisk("src.img", 1440, files);
  const std::string tgt = MakeDisk("tgt.img", 1440, {});
  RunResult r = Run({B(tgt), "write", src, "B:", "--copies", "3", "--yes"}, "\n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Insert target diskette 2 of 3 in B:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Insert target diskette 3 of 3 in B:"), std::string::npos);
  EXPECT_NE(r.err.find("Copy 3 of 3 done."), std::string::npos);
  ExpectFiles(tgt, files);

  // q stops before the third; the end of input does too.
  for (const std::string input : {"\nq\n", "\n"}) {
    r = Run({B(tgt), "write", src, "B:", "--copies", "3", "--yes"}, input);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("Copy 2 of 3 done."), std::string::npos);
    EXPECT_EQ(r.err.find("Copy 3 of 3 done."), std::string::npos);
  }
}

TEST_F(Cli, ExitStatusTellsTheOutcome) {
  const std::string src = MakeDisk("src.img", 720, {3000}, "DATA");
  const std::string other = MakeDisk("other.img", 720, {3001});
  const std::string used = MakeDisk("used.img", 720, {10});
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // on standard error
  } cases[] = {
      {{"--version"}, 0, ""},
      {{"compare", src, src}, 0, ""},
      {{"compare", src, other}, 1, "Diskettes are different !"},
      {{"frob"}, 2, "unknown command"},
      {{"read", "A:", "--copies", "2"}, 2, "--copies"},
      {{"info", dir_.file("missing.img")}, 3, ""},
      {{"info", "--", "/etc/hostname"}, 3, "Selected file doesn't contain a disk image !"},
      {{A(src), B(used), "copy", "A:", "B:"}, 4, "declined: the target diskette holds data"},
      {{A(src), B(used), "copy", "A:", "B:", "--yes"}, 0, ""},
      {{"vdisk", "show", dir_.file("missing.img")}, 3, ""},
      {{"vdisk", "show", dir_.path()}, 3, "not a regular file"},
      {{"vdisk", "set", dir_.path(), "write-protected"}, 3, "not a regular file"},
      {{"vdisk", "create", dir_.file("new.img"), "--medium", "720"}, 0, ""},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
  }
  const RunResult json = Run({A(src), B(used), "copy", "A:", "B:", "--json"});
  EXPECT_NE(json.out.find(R"("status":4,"message":"declined: the target diskette holds data)"),
            std::string::npos)
      << json.out;
  const RunResult help = Run({"--help"});
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
}

// Without a terminal a question never waits: the policy answers it, and the report says what
// became of each sector and which file it belongs to.
TEST_F(Cli, QuestionsWithoutTerminalAreAnsweredByPolicy) {
  const std::string src = MakeDisk("src.img", 1440, {20000, 20000});
  // F2.BIN begins at cluster 42, data sector 33 + 40 = 73: cylinder 2, head 0, sector 2. Sector
  // 2000 is free.
  Faults(src, "read-error 73\nread-error 2000\n");
  RunResult r = Run({A(src), "read", "A:", dir_.file("out.img")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("Diskette read error. Cluster belongs to file. - Abort"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("cylinder 2, head 0, sector 2: /F2.BIN - job aborted here"),
            std::string::npos)
      << r.err;

  r = Run({A(src), "read", "A:", dir_.file("out.img"), "--on-error", "ignore", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find(
          R"({"cylinder":2,"head":0,"sector":2,"belongs_to":"/F2.BIN","done":"unreadable; skipped, left as the failed read gave it"})"),
      std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(
          R"({"cylinder":55,"head":1,"sector":3,"belongs_to":"free","done":"unreadable; filled with 0xF6"})"),
      std::string::npos)
      << r.out;

  // retry=2: a sector that fails twice and then reads is read.
  Faults(src, "read-error 73 times 3\n");
  r = Run({A(src), "read", "A:", "--on-error", "retry=2"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A sector that cannot be written, answered Ignore: its cluster is marked bad in the FAT that
// reaches the target, and the report names the file it belonged to.
TEST_F(Cli, UnwritableSectorIsMarkedBadAndReported) {
  const std::string src = MakeDisk("src.img", 1440, {40000});
  const std::string tgt = MakeDisk("tgt.img", 1440, {});
  // Sector 100 lies in F1.BIN's cluster 69 (data from sector 33, one sector a cluster).
  Faults(tgt, "write-error 100\n");
  const RunResult r = Run({B(tgt), "write", src, "B:", "--on-error", "ignore"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cylinder 2, head 1, sector 11: /F1.BIN - unwritable; cluster marked bad "
                       "in the target's FAT"),
            std::string::npos)
      << r.err;
  const RunResult info = Run({"info", tgt, "--json"});
  EXPECT_NE(info.out.find(R"({"cluster":69,"files":["/F1.BIN"]})"), std::string::npos) << info.out;
}

// What the engine does without asking is reported too: a sector of a cluster already marked
// bad that fails is passed over, on the source as on the target.
TEST_F(Cli, SectorsOfBadClustersPassedOverAreReported) {
  const std::vector<size_t> files = {30000};
  const std::string src = MakeDisk("src.img", 1440, files);
  // Cluster 2000 begins at data sector 33 + 1998 = 2031: cylinder 56, head 0, sector 16.
  MarkBad(src, 2000);
  Faults(src, "read-error 2031\n");
  const std::string saved = dir_.file("saved.img");
  RunResult r = Run({A(src), "read", "A:", saved});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cylinder 56, head 0, sector 16: bad - unreadable, cluster marked bad; "
                       "skipped, filled with 0xF6, cluster freed in the image's FAT"),
            std::string::npos)
      << r.err;
  const Bytes image = ReadFileBytes(saved);
  ASSERT_EQ(image.size(), 1474560u);
  EXPECT_EQ(Bytes(image.begin() + 2031 * 512, image.begin() + 2032 * 512), Bytes(512, 0xF6));
  ExpectFiles(saved, files);
  r = Run({A(src), "read", "A:", "--json"});
  EXPECT_NE(r.out.find(R"("sectors":[{"cylinder":56,"head":0,"sector":16,"belongs_to":"bad",)"
                       R"("done":"unreadable, cluster marked bad; skipped, filled with 0xF6, )"
                       R"(cluster freed in the image's FAT"}])"),
            std::string::npos)
      << r.out;

  // The target's own bad cluster, unwritable: the write goes on by track and passes it over.
  const std::string tgt = MakeDisk("tgt.img", 1440, {});
  MarkBad(tgt, 2000);
  Faults(tgt, "write-error 2031\n");
  r = Run({B(tgt), "write", saved, "B:", "--yes"});  // a bad cluster counts as data
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cylinder 56, head 0, sector 16: bad - unwritable, cluster marked bad on "
                       "the target; passed over"),
            std::string::npos)
      << r.err;
  ExpectFiles(tgt, files);
}

// A system-area sector that fails ends the job, and the report says which one it was.
TEST_F(Cli, DiskNotUsableTellsTheSectorThatFailed) {
  const std::string src = MakeDisk("src.img", 1440, {3000});
  Faults(src, "read-error 3\n");  // in the first FAT
  RunResult r = Run({A(src), "read", "A:", dir_.file("out.img")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("trelvan-cli: Disk not usable"), std::string::npos) << r.err;
  EXPECT_NE(
      r.err.find("cylinder 0, head 0, sector 4: FAT - unreadable; job ended: Disk not usable"),
      std::string::npos)
      << r.err;
  r = Run({A(src), "read", "A:", "--json"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(
      r.out.find(
          R"("message":"Disk not usable","sectors":[{"cylinder":0,"head":0,"sector":4,"belongs_to":"FAT","done":"unreadable; job ended: Disk not usable"}])"),
      std::string::npos)
      << r.out;

  // The same on the target: its root directory (sector 19) cannot be written.
  const std::string tgt = MakeDisk("tgt.img", 1440, {});
  Faults(tgt, "write-error 19\n");
  Faults(src, "");
  r = Run({B(tgt), "write", src, "B:"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("cylinder 0, head 1, sector 2: root directory - unwritable; job ended: "
                       "Disk not usable"),
            std::string::npos)
      << r.err;
}

// A layout whose cylinder 0 holds data sectors (4 sectors a cluster, 16 root entries: data from
// sector 8, on head 0): a Fast read gives the diskette itself, and a sector of a file there that
// fails is asked about, and reported, as the file's.
TEST_F(Cli, ALayoutWithDataInCylinder0IsReadWholeAndJudgedByItsFat) {
  const std::string src = dir_.file("src.img");
  ASSERT_TRUE(WriteFileBytes(src, Bytes(1474560, 0xF6)));  // formatted: free clusters 0xF6
  ASSERT_EQ(RunProgram({"mkfs.fat", "-f", "2", "-s", "4", "-r", "16", src}).status, 0);
  const std::string file = dir_.file("F1.BIN");
  ASSERT_TRUE(WriteFileBytes(file, Pattern(40960, 1)));
  ASSERT_EQ(RunProgram({"mcopy", "-i", src, file, "::/"}).status, 0);
  const std::string saved = dir_.file("saved.img");
  for (int run = 0; run < 3; ++run) {
    const RunResult r = Run({A(src), "read", "A:", saved, "--fast"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(saved), ReadFileBytes(src)) << "run " << run;
  }

  Faults(src, "read-error 10\n");  // cylinder 0, head 0, sector 11: F1.BIN's second cluster
  const RunResult r = Run({A(src), "read", "A:", saved, "--on-error", "ignore", "--fast"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Diskette read error. Cluster belongs to file. - Ignore"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("cylinder 0, head 0, sector 11: /F1.BIN - unreadable; skipped, left as the "
                       "failed read gave it"),
            std::string::npos)
      << r.err;
}

// A read given up names an owner only from the FAT and the directories it had read: the root
// is read before any data sector; a directory that lies further on is not known yet.
TEST_F(Cli, AReadGivenUpNamesNoOwnerItHasNotRead) {
  const std::string src = MakeDisk("src.img", 1440, {5000});
  Faults(src, "read-error 33\n");  // the first data sector: F1.BIN, next to the root directory
  for (const char* policy : {"abort", "retry=1"}) {
    const RunResult r = Run({A(src), "read", "A:", "--on-error", policy});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Diskette read error. Cluster belongs to file."), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cylinder 0, head 1, sector 16: /F1.BIN - job aborted here"),
              std::string::npos)
        << policy << "\n"
        << r.err;
  }

  // /D/R.TXT in clusters 2 to 11, its directory in cluster 198 (cylinder 6).
  const std::string deep = MakeDisk("deep.img", 1440, {100000});
  ASSERT_EQ(RunProgram({"mmd", "-i", deep, "::/D"}).status, 0);
  ASSERT_EQ(RunProgram({"mdel", "-i", deep, "::/F1.BIN"}).status, 0);
  const std::string file = dir_.file("R.TXT");
  ASSERT_TRUE(WriteFileBytes(file, Pattern(5000, 9)));
  ASSERT_EQ(RunProgram({"mcopy", "-i", deep, file, "::/D/R.TXT"}).status, 0);
  const RunResult fat = RunProgram({"mshowfat", "-i", deep, "::/D", "::/D/R.TXT"});
  ASSERT_NE(fat.out.find("::/D/R.TXT <2-11>"), std::string::npos) << fat.out;
  Faults(deep, "read-error 40\n");  // cluster 9: cylinder 1, head 0, sector 5
  RunResult r = Run({A(deep), "read", "A:", "--on-error", "abort", "--json"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find(R"x("belongs_to":"in use, owner not known yet (its directory was not )x"
                       R"x(read)","done":"job aborted here")x"),
            std::string::npos)
      << r.out;
  r = Run({A(deep), "read", "A:", "--on-error", "ignore"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cylinder 1, head 0, sector 5: /D/R.TXT - unreadable; skipped"),
            std::string::npos)
      << r.err;
}

// Extended verify compares the whole target after the write; one drive for source and target
// asks for the change of diskette.
TEST_F(Cli, ExtendedVerifyComparesAndOneDriveAsksForTheTarget) {
  const std::vector<size_t> files = {3000};
  const std::string src = MakeDisk("src.img", 720, files);
  const std::string tgt = MakeDisk("tgt.img", 720, {});
  RunResult r = Run({B(tgt), "write", src, "B:", "--verify", "extended"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Comparing: Track"), std::string::npos) << r.err;
  // The diskette "changed" in A: is the same file here, so it is written onto itself.
  r = Run({A(src), "copy", "A:", "A:", "--yes"}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Insert the target diskette in A:"), std::string::npos) << r.err;
  ExpectFiles(src, files);
}

// On a terminal the question is put to the user (script(1) gives the program one).
TEST_F(Cli, OnATerminalTheUserAnswers) {
  if (!HaveTool("script")) GTEST_SKIP() << "script(1) missing";
  const std::string src = MakeDisk("src.img", 1440, {1000});
  Faults(src, "read-error 2000\n");
  const std::string command =
      kCli + " -q " + A(src) + " read A: " + dir_.file("o.img") + "; echo status=$?";
  // The first line is no answer and is asked again; "i" ignores.
  const RunResult r = RunProgram({"script", "-qec", command, "/dev/null"}, "x\ni\n");
  EXPECT_NE(r.out.find("Diskette read error. Cluster is unused. [a]bort, [r]etry, [i]gnore?"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("filled with 0xF6"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out;
}

TEST_F(Cli, InfoShowsLayoutClustersBadClustersAndFastTracks) {
  const std::string img = MakeDisk("disk.img", 1440, {30000}, "INFODISK");
  // The file's second cluster marked bad, as a damaged FAT would have it.
  MarkBad(img, 3);
  MarkBad(img, 2000);
  const RunResult r = Run({"info", img, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* part :
       {R"("medium":"1.44M")", R"("format":"raw")", R"("label":"INFODISK")", R"("bad":2)",
        R"({"cluster":3,"files":["/F1.BIN"]})", R"({"cluster":2000,"files":[]})",
        R"("fast_tracks":[0,1,2,3,4,5])", "chain runs into bad cluster 3"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  // From a drive the same: the read clears the source's bad marks in the image, info shows
  // the diskette's own.
  const RunResult drive = Run({A(img), "info", "A:", "--json"});
  EXPECT_NE(drive.out.find(R"({"cluster":3,"files":["/F1.BIN"]})"), std::string::npos)
      << drive.out << drive.err;
  EXPECT_NE(drive.out.find(R"("format":"diskette")"), std::string::npos);
  // It names what stands behind the drive.
  EXPECT_NE(drive.out.find(R"("device":"A: )" + img), std::string::npos) << drive.out;
  const RunResult text = Run({"info", img});
  EXPECT_NE(text.out.find("Bad cluster 3: /F1.BIN"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Fast mode:     6 of 160 tracks: 0-5"), std::string::npos) << text.out;
}

// Labels and 8.3 names are DOS text: shown in the chosen code page, 437 unless told; a UTF-8
// path passes through the JSON unchanged.
TEST_F(Cli, InfoDecodesDosTextAndKeepsUtf8Paths) {
  const std::string img = MakeDisk("jörg.img", 1440, {3000}, "LABEL");
  Bytes bytes = ReadFileBytes(img);
  const size_t root = 19 * 512;
  ASSERT_EQ(std::string(bytes.begin() + root, bytes.begin() + root + 5), "LABEL");
  ASSERT_EQ(std::string(bytes.begin() + root + 32, bytes.begin() + root + 40), "F1      ");
  for (size_t at : {size_t{43}, root}) bytes[at] = 0x84;  // the label's first letter
  bytes[root + 32] = 0x8E;
  bytes[root + 33] = 0x99;
  ASSERT_TRUE(WriteFileBytes(img, bytes));
  MarkBad(img, 2);

  struct Case {
    std::vector<std::string> options;
    std::string label, file;
  };
  const Case cases[] = {
      {{}, "äABEL", "/ÄÖ.BIN"},
      {{"--codepage", "850"}, "äABEL", "/ÄÖ.BIN"},
      {{"--codepage=866"}, "ДABEL", "/ОЩ.BIN"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"info", img, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"source\":\"" + img + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"label\":\"" + c.label + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"files\":[\"" + c.file + "\"]"), std::string::npos) << r.out;
  }
  EXPECT_NE(Run({"info", img}).out.find("Label:         äABEL"), std::string::npos);
  const RunResult unknown = Run({"info", img, "--codepage", "1"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("code page 1 cannot be decoded"), std::string::npos) << unknown.err;
}

// What is no image file is refused at once with a message that says what it is: a FIFO would
// keep every image command waiting in its open, the others gave misleading texts.
TEST_F(Cli, ImageOperandsThatAreNoFilesAreRefusedClearly) {
  const std::string disk = MakeDisk("disk.img", 1440, {100});
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = dir_.file("loop");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  struct Case {
    std::string operand;
    std::string says;
    bool everyCommand;  // else info alone: the others open their image files the same way
  };
  const Case cases[] = {
      {fifo, fifo + ": not a regular file or a drive", true},
      {loop, "its links lead round in a circle", false},
      {disk + "/x.img", "a part of it is no directory", false},
      {dir_.path(), "This is a directory; a file is needed here.", false},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.file("out.img");
    std::vector<std::vector<std::string>> commands = {{"info", c.operand}};
    if (c.everyCommand) {
      commands.insert(commands.end(), {{"compare", c.operand, disk},
                                       {"compare", disk, c.operand},
                                       {"convert", c.operand, out},
                                       {A(disk), "write", c.operand, "A:"}});
    }
    for (const auto& command : commands) {
      const RunResult r = Run(command);
      EXPECT_EQ(r.status, 3) << command[0] << " " << c.operand << "\n" << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.operand << "\n" << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Bytes 0 to 42 of the boot sector are not compared (a written copy carries the target's own),
// so a target whose parameters are gone is "equal": --explain says so, in text and JSON.
TEST_F(Cli, CompareExplainsBootParametersItDidNotCompare) {
  const std::string src = MakeDisk("src.img", 1440, {5000}, "SOURCE");
  const std::string intact = dir_.file("intact.vmdisk");
  ASSERT_EQ(Run({"convert", src, intact, "--format", "vmdisk"}).status, 0);
  const std::string wiped = dir_.file("wiped.vmdisk");
  Bytes bytes = ReadFileBytes(intact);
  std::fill(bytes.begin() + 8 + 11, bytes.begin() + 8 + 36, 0);  // the BPB behind the header
  ASSERT_TRUE(WriteFileBytes(wiped, bytes));

  struct Case {
    std::vector<std::string> target;  // the operand, after the options it needs
    bool differ;
  };
  const Case cases[] = {
      {{wiped}, true},
      {{intact}, false},
      {{A(src), "A:"}, false},
  };
  const std::string note = "the boot-sector parameters differ, and are not compared: BPB";
  for (const Case& c : cases) {
    std::vector<std::string> args = {"compare", src};
    args.insert(args.end(), c.target.begin(), c.target.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << c.target.back() << r.err;
    EXPECT_EQ(r.out.find(note), std::string::npos) << "only with --explain";
    args.push_back("--explain");
    r = Run(args);
    EXPECT_EQ(r.status, 0) << c.target.back() << r.err;
    EXPECT_EQ(r.out.find(note) != std::string::npos, c.differ) << c.target.back() << r.out;
    args.push_back("--json");
    r = Run(args);
    EXPECT_NE(
        r.out.find(std::string("\"boot_parameters_differ\":") + (c.differ ? "true" : "false")),
        std::string::npos)
        << r.out;
  }
}

// The tracks info says Fast mode moves are the tracks a Fast read takes from the drive (its
// operation log), and the progress bar on a terminal is drawn in place.
TEST_F(Cli, InfoForetellsTheTracksOfAFastRead) {
  struct Case {
    int kb;
    std::vector<size_t> files;
    unsigned long trackBytes;
  } cases[] = {{720, {3000, 70000, 100}, 9 * 512},
               // DMF: the first file reaches the second track, the first one judged by the FAT.
               {1680, {12000, 70000, 100}, 21 * 512}};
  std::string src;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kb);
    src = MakeDisk("src" + std::to_string(c.kb) + ".img", c.kb, c.files);
    // A hole: the middle file goes, so a later track holds data after free ones.
    ASSERT_EQ(RunProgram({"mdel", "-i", src, "::/F2.BIN"}).status, 0);
    Faults(src, "log\n");
    const RunResult info = Run({"info", src, "--json"});
    ASSERT_EQ(info.status, 0);
    const size_t at = info.out.find("\"fast_tracks\":[");
    ASSERT_NE(at, std::string::npos);
    const size_t from = at + std::string("\"fast_tracks\":[").size();
    const std::string predicted = info.out.substr(from, info.out.find(']', from) - from);
    ASSERT_EQ(Run({A(src), "read", "A:", "--fast"}).status, 0);
    std::ifstream log(src + ".log");
    std::string read;
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("read ", 0) != 0) continue;
      const unsigned long position = std::stoul(line.substr(5));
      if (!read.empty()) read += ',';
      read += std::to_string(position / c.trackBytes);
    }
    EXPECT_EQ(read, predicted);
    EXPECT_NE(predicted.find(','), std::string::npos);
    if (c.kb == 1680) {
      EXPECT_EQ(predicted.rfind("0,1,", 0), 0u) << predicted;
    }
  }
  src = dir_.file("src720.img");

  if (!HaveTool("script")) return;
  // Slow enough that the bar is drawn with some of the read done and a time left.
  Faults(src, "speed 0.05\n");
  const RunResult tty =
      RunProgram({"script", "-qec", kCli + " " + A(src) + " read A: --exact", "/dev/null"});
  EXPECT_NE(tty.out.find("\rReading    [#"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(" of 80"), std::string::npos);
  EXPECT_NE(tty.out.find(" left\x1b[K"), std::string::npos);
}

// Ctrl-C during a write stops it at the next cylinder, gives the drive back (unlocked and
// closed, as its operation log shows) and then ends the program by SIGINT itself.
TEST_F(Cli, InterruptStopsAWriteAndReleasesTheDrive) {
  const std::string src = MakeDisk("src.img", 1440, {100000});
  const std::string tgt = MakeDisk("tgt.img", 1440, {});
  Faults(tgt, "speed 0.5\nlog\n");
  Child child({kCli, B(tgt), "write", src, "B:", "--exact"});
  ASSERT_TRUE(child.WaitForError("Writing: Track", 60000));
  child.Signal(SIGINT);
  const RunResult r = child.Wait();
  EXPECT_EQ(r.signal, SIGINT) << r.status << r.err;
  EXPECT_NE(r.err.find("trelvan-cli: stopped\n"), std::string::npos) << r.err;
  std::ifstream log(tgt + ".log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.back().find("close"), std::string::npos) << lines.back();
  bool unlocked = false;
  for (const auto& l : lines) unlocked |= l.find("unlock") != std::string::npos;
  EXPECT_TRUE(unlocked);
}

// A second Ctrl-C does not wait for the job: the program ends at once, and its exit list
// still gives the drive back.
TEST_F(Cli, SecondInterruptEndsAtOnceAndStillReleasesTheDrive) {
  const std::string src = MakeDisk("src.img", 1440, {100000});
  const std::string tgt = MakeDisk("tgt.img", 1440, {});
  Faults(tgt, "speed 1\nlog\n");
  Child child({kCli, B(tgt), "write", src, "B:", "--exact"});
  ASSERT_TRUE(child.WaitForError("Writing: Track", 60000));
  child.Signal(SIGINT);
  // Two signals sent together arrive as one; the job needs far longer for its cylinder.
  usleep(50000);
  child.Signal(SIGINT);
  const RunResult r = child.Wait();
  EXPECT_EQ(r.signal, SIGINT) << r.status << r.err;
  EXPECT_NE(r.err.find("stopped at once"), std::string::npos) << r.err;
  std::ifstream log(tgt + ".log");
  std::string last, all;
  for (std::string line; std::getline(log, line);) {
    last = line;
    all += line + "\n";
  }
  EXPECT_NE(last.find("close"), std::string::npos) << all;
  EXPECT_NE(all.find("unlock"), std::string::npos) << all;
}

}  // namespace

namespace {

// A drive the job cannot use tells why, once, ahead of the job's own end message.
TEST_F(Cli, ADeviceProblemIsSaidBeforeTheEndMessage) {
  const std::string img = dir_.file("short.img");
  ASSERT_TRUE(WriteFileBytes(img, Bytes(1000, 0)));
  const RunResult r = Run({A(img), "read", "A:", dir_.file("out.img")});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string problem =
      "trelvan-cli: " + img + ": not a diskette image (360K, 720K, 1.2M, 1.44M or 1.68M)\n";
  const size_t at = r.err.find(problem);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(problem, at + 1), std::string::npos) << "said once\n" << r.err;
  EXPECT_NE(r.err.find("trelvan-cli: ", at + problem.size()), std::string::npos)
      << "then the end message\n"
      << r.err;
}

// An unformatted diskette is the same failure to every command that reads it, and --json carries
// the message of every failure, with the device problems the job met.
TEST_F(Cli, EveryCommandTellsAFailureInItsJson) {
  const std::string src = MakeDisk("src.img", 1440, {3000});
  const std::string blank = dir_.file("blank.img");
  ASSERT_TRUE(WriteFileBytes(blank, Bytes(1474560, 0)));
  Faults(blank, "unformatted all\n");
  const std::string notImage = dir_.file("short.img");
  ASSERT_TRUE(WriteFileBytes(notImage, Bytes(1000, 0)));
  const std::string sectorNotFound = R"("message":"A sector was not found on the medium.")";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{A(blank), "read", "A:", dir_.file("out.img")}, sectorNotFound},
      {{A(blank), "info", "A:"}, sectorNotFound},
      {{A(blank), "compare", src, "A:"}, sectorNotFound},
      {{A(notImage), "compare", src, "A:"}, R"("problems":[")" + notImage + ": not a diskette"},
      {{A(notImage), "read", "A:"}, R"("problems":[")" + notImage + ": not a diskette"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    const RunResult r = Run(args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, 3) << line << "\n" << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find(R"("message":")"), std::string::npos) << line << "\n" << r.out;
  }
}

// The single-sided and eight-sector five-inch diskettes go to an unformatted diskette of a
// five-inch drive with their own layout, and back; a 3.5-inch drive refuses them before anything
// is written.
TEST_F(Cli, FiveInchLayoutsOfTheirOwnGoWhereTheDriveTakesThem) {
  struct Layout {
    int kb;
    const char* geometry;
    const char* media;
    const char* cluster;
    const char* root;
  };
  const Layout layouts[] = {{160, "1/8", "0xFE", "1", "64"},
                            {180, "1/9", "0xFC", "1", "64"},
                            {320, "2/8", "0xFF", "2", "112"}};
  for (const Layout& l : layouts) {
    const std::string image = dir_.file(std::to_string(l.kb) + ".img");
    ASSERT_EQ(RunProgram({"mkfs.fat", "-C", "-g", l.geometry, "-M", l.media, "-s", l.cluster, "-r",
                          l.root, "-f", "2", image, std::to_string(l.kb)})
                  .status,
              0);
    const std::string data = dir_.file("DATA.BIN");
    WriteFileBytes(data, Pattern(20000, l.kb));
    ASSERT_EQ(RunProgram({"mcopy", "-i", image, data, "::/"}).status, 0);
    const Bytes source = ReadFileBytes(image);
    for (const char* type : {"0", "1", "2", "7"}) {
      SCOPED_TRACE(std::to_string(l.kb) + "K in a drive of type " + type);
      const bool fiveInch = type[0] <= '1';
      const std::string disk = dir_.file("target.img");
      std::filesystem::remove(disk);
      std::filesystem::remove(disk + ".faults");
      ASSERT_EQ(Run({"vdisk", "create", disk, "--medium", fiveInch ? "360" : "1440", "--drive-type",
                     type, "--unformatted"})
                    .status,
                0);
      const Bytes blank = ReadFileBytes(disk);
      const RunResult write = Run({A(disk), "write", image, "A:", "--yes"});
      if (!fiveInch) {
        EXPECT_EQ(write.status, 3) << write.err;
        EXPECT_NE(write.err.find("Incompatible drive type"), std::string::npos) << write.err;
        EXPECT_NE(write.err.find(std::to_string(l.kb) + "K"), std::string::npos) << write.err;
        EXPECT_EQ(ReadFileBytes(disk), blank) << "nothing written";
        continue;
      }
      ASSERT_EQ(write.status, 0) << write.err;
      const std::string back = dir_.file("back.img");
      ASSERT_EQ(Run({A(disk), "read", "A:", back}).status, 0);
      Bytes read = ReadFileBytes(back);
      ASSERT_EQ(read.size(), source.size());
      std::copy_n(source.begin() + 39, 4, read.begin() + 39);  // the target's own serial
      EXPECT_EQ(read, source);
      EXPECT_EQ(Run({A(disk), "compare", image, "A:"}).status, 0);
    }
  }
}

}  // namespace
