// trelvan-cli archive as a box that runs while nobody presses a key: virtual drives whose plans
// put the next diskette in every few seconds (an empty drive between two), one drive and two,
// and two archives into one folder; the catalogs checked against the images and the files
// written onto them, the digests against the usual tools.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/tools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

const std::string kCli = TRELVAN_BINARY_DIR "/src/cli/trelvan-cli";

std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<json> JsonLines(const std::string& path) {
  std::vector<json> lines;
  std::istringstream in(Text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(Text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Bytes Pattern(size_t size, int seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = static_cast<std::uint8_t>((i * 7 + seed * 31) ^ (i >> 9));
  return b;
}

std::string DigestBy(const char* tool, const std::string& path) {
  const RunResult r = RunProgram({tool, path});
  return r.out.substr(0, r.out.find(' '));
}

// gzip's trailer holds the CRC32 of what it packed, little-endian.
std::string Crc32By(const std::string& path) {
  const RunResult r = RunProgram({"gzip", "-c", path});
  const std::string tail = r.out.substr(r.out.size() - 8, 4);
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", std::uint8_t(tail[3]), std::uint8_t(tail[2]),
                std::uint8_t(tail[1]), std::uint8_t(tail[0]));
  return text;
}

class Box : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy") || !HaveTool("sha256sum") || !HaveTool("gzip"))
      GTEST_SKIP() << "dosfstools/mtools/coreutils/gzip missing";
  }
  // A 720K diskette with files NAME1.BIN, ... of those sizes (each its own bytes).
  std::string MakeDisk(const std::string& name, const std::string& label,
                       const std::vector<size_t>& sizes) {
    const std::string img = dir_.file(name);
    EXPECT_EQ(RunProgram({"mkfs.fat", "-C", "-n", label, img, "720"}).status, 0);
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string file = dir_.file(label + std::to_string(i + 1) + ".BIN");
      WriteFileBytes(file, Pattern(sizes[i], int(i) + label[0]));
      EXPECT_EQ(RunProgram({"mcopy", "-m", "-i", img, file, "::/"}).status, 0);
    }
    return img;
  }
  // Diskettes one after the other in a drive, each `seconds` after the one before; "" is the
  // drive left empty for that long. The drive holds the first from now on.
  std::string Chain(const std::string& drive, const std::vector<std::string>& disks, int seconds) {
    std::vector<std::string> files;
    for (size_t i = 0; i < disks.size(); ++i) {
      std::string f = disks[i];
      if (f.empty()) {
        f = dir_.file(drive + "-empty" + std::to_string(i) + ".img");
        WriteFileBytes(f, Bytes(737280, 0));
      }
      files.push_back(f);
    }
    for (size_t i = 0; i < files.size(); ++i) {
      std::string plan = disks[i].empty() ? "no-diskette\n" : "";
      if (i + 1 < files.size())
        plan += "change after " + std::to_string(seconds) + " seconds to " + files[i + 1] + "\n";
      std::ofstream(files[i] + ".faults") << plan;
    }
    const std::string path = dir_.file(drive + ".img");
    WriteFileBytes(path, ReadFileBytes(files[0]));
    std::ofstream(path + ".faults") << Text(files[0] + ".faults");
    return path;
  }
  TempDir dir_;
};

// Every image's line against its file, and every diskette's files against what was written.
void CheckCatalog(const std::string& box, const std::map<std::string, Bytes>& written) {
  const auto images = JsonLines(box + "/catalog.jsonl");
  const auto csv = Lines(box + "/catalog.csv");
  ASSERT_EQ(csv.size(), images.size() + 1);
  std::set<int> numbers;
  for (const auto& line : images) {
    const int number = line["number"].get<int>();
    EXPECT_TRUE(numbers.insert(number).second) << "number " << number << " twice";
    const std::string image = box + "/" + line["image"].get<std::string>();
    EXPECT_EQ(line["sha256"], DigestBy("sha256sum", image)) << image;
    EXPECT_EQ(line["sha1"], DigestBy("sha1sum", image)) << image;
    EXPECT_EQ(line["md5"], DigestBy("md5sum", image)) << image;
    EXPECT_EQ(line["crc32"], Crc32By(image)) << image;
    EXPECT_EQ(line["captured"].get<std::string>().size(), 20u) << line["captured"];
    EXPECT_EQ(line["captured"].get<std::string>().back(), 'Z');
  }
  const auto files = JsonLines(box + "/files.jsonl");
  EXPECT_EQ(Lines(box + "/files.csv").size(), files.size() + 1);
  size_t found = 0;
  for (const auto& f : files) {
    EXPECT_TRUE(numbers.count(f["number"].get<int>())) << f.dump();
    const auto it = written.find(f["path"].get<std::string>().substr(1));
    if (it == written.end()) continue;
    ++found;
    const std::string copy = box + "/../check.bin";
    WriteFileBytes(copy, it->second);
    EXPECT_EQ(f["sha256"], DigestBy("sha256sum", copy)) << f.dump();
    EXPECT_EQ(f["size"], it->second.size());
    EXPECT_EQ(f["state"], "intact");
    EXPECT_EQ(f["date"].get<std::string>().size(), 10u) << f.dump();
  }
  EXPECT_EQ(found, files.size());
}

TEST_F(Box, ArchivedWithNoKeyPressedAsTheDriveSeesEachDiskette) {
  const std::string a = MakeDisk("a.img", "ALPHA", {3000, 20000});
  const std::string b = MakeDisk("b.img", "BRAVO", {70000});
  const std::string again = dir_.file("again.img");
  WriteFileBytes(again, ReadFileBytes(a));  // the first diskette once more
  const std::string drive = Chain("A", {a, b, "", again}, 3);
  const std::string box = dir_.file("box");
  Child cli({kCli, "--drive=A=" + drive, "archive", "A:", box}, {}, true);
  ASSERT_TRUE(cli.WaitForError("Diskette 3 done: take it out.\a", 60000));
  // Left in the drive: not read again.
  ASSERT_FALSE(cli.WaitForError("Diskette 4", 2500));
  cli.CloseInput();
  const RunResult r = cli.Wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(box + "/disk-0001.img"), ReadFileBytes(a));
  EXPECT_EQ(ReadFileBytes(box + "/disk-0002.img"), ReadFileBytes(b));
  EXPECT_EQ(ReadFileBytes(box + "/disk-0003.img"), ReadFileBytes(a));
  const auto images = JsonLines(box + "/catalog.jsonl");
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[1]["label"], "BRAVO");
  EXPECT_EQ(images[2]["duplicate_of"], "disk-0001.img");
  EXPECT_EQ(images[0]["drive"], "A: " + drive);
  std::map<std::string, Bytes> written;
  for (const char* name : {"ALPHA1.BIN", "ALPHA2.BIN", "BRAVO1.BIN"})
    written[name] = ReadFileBytes(dir_.file(name));
  CheckCatalog(box, written);
  // Which diskettes hold BRAVO1.BIN: one grep.
  const RunResult grep = RunProgram({"grep", "-c", "\"/BRAVO1.BIN\"", box + "/files.jsonl"});
  EXPECT_EQ(grep.out, "1\n");
}

// Two archives, one a drive, into one folder at the same time: no number twice, no image
// replaced, the catalogs whole.
TEST_F(Box, TwoArchivesIntoOneFolderShareItsNumbers) {
  std::vector<std::string> left, right;
  std::map<std::string, Bytes> written;
  for (int i = 0; i < 3; ++i) {
    const std::string l = "L" + std::to_string(i), r = "R" + std::to_string(i);
    left.push_back(MakeDisk(l + ".img", l, {size_t(1000 + 500 * i)}));
    right.push_back(MakeDisk(r + ".img", r, {size_t(2000 + 500 * i)}));
    written[l + "1.BIN"] = ReadFileBytes(dir_.file(l + "1.BIN"));
    written[r + "1.BIN"] = ReadFileBytes(dir_.file(r + "1.BIN"));
  }
  const std::string a = Chain("A", left, 2), b = Chain("B", right, 2);
  const std::string box = dir_.file("box");
  Child one({kCli, "--drive=A=" + a, "archive", "A:", box}, {}, true);
  Child two({kCli, "--drive=B=" + b, "archive", "B:", box}, {}, true);
  // The last diskette of each chain catalogued.
  ASSERT_TRUE(one.WaitForError("label \"L2\"", 60000));
  ASSERT_TRUE(two.WaitForError("label \"R2\"", 60000));
  one.CloseInput();
  two.CloseInput();
  EXPECT_EQ(one.Wait().status, 0);
  EXPECT_EQ(two.Wait().status, 0);
  const auto images = JsonLines(box + "/catalog.jsonl");
  ASSERT_EQ(images.size(), 6u);
  std::set<int> numbers;
  for (const auto& line : images) numbers.insert(line["number"].get<int>());
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 5, 6}));
  CheckCatalog(box, written);
}

// archive A: B: DIR: both drives at once, the lines of each with its drive in front, q ends both.
TEST_F(Box, BothDrivesAtOnceWithNoKeyPressed) {
  std::vector<std::string> left, right;
  std::map<std::string, Bytes> written;
  for (int i = 0; i < 3; ++i) {
    const std::string l = "P" + std::to_string(i), r = "Q" + std::to_string(i);
    left.push_back(MakeDisk(l + ".img", l, {size_t(4000 + 100 * i)}));
    right.push_back(MakeDisk(r + ".img", r, {size_t(8000 + 100 * i)}));
    written[l + "1.BIN"] = ReadFileBytes(dir_.file(l + "1.BIN"));
    written[r + "1.BIN"] = ReadFileBytes(dir_.file(r + "1.BIN"));
  }
  const std::string a = Chain("A", left, 2), b = Chain("B", right, 2);
  const std::string box = dir_.file("box");
  Child cli({kCli, "--drive=A=" + a, "--drive", "B=" + b, "archive", "A:", "B:", box}, {}, true);
  ASSERT_TRUE(cli.WaitForError("A: disk-", 60000));
  ASSERT_TRUE(cli.WaitForError("label \"P2\"", 60000));
  ASSERT_TRUE(cli.WaitForError("label \"Q2\"", 60000));
  cli.Type("q\n");
  const RunResult r = cli.Wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("6 diskettes saved in " + box), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("B: Insert diskette"), std::string::npos) << r.err;
  const auto images = JsonLines(box + "/catalog.jsonl");
  ASSERT_EQ(images.size(), 6u);
  std::set<int> numbers;
  std::map<std::string, int> byDrive;
  for (const auto& line : images) {
    numbers.insert(line["number"].get<int>());
    ++byDrive[line["drive"].get<std::string>().substr(0, 2)];
  }
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(byDrive, (std::map<std::string, int>{{"A:", 3}, {"B:", 3}}));
  CheckCatalog(box, written);
}

}  // namespace
