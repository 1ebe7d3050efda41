// trelvan-cli on the image files users have besides raw and VMDISK images: libdsk's formats,
// zip, gzip and xz files, layouts outside the four media, and files that are no image at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kCli = TRELVAN_BINARY_DIR "/src/cli/trelvan-cli";
const std::string kNotAnImage = "Selected file doesn't contain a disk image !";

class CliFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mformat", "dsktrans", "zip"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {kCli, "-q"});
    return RunProgram(args);
  }
  std::string Floppy(const std::string& name, const std::string& kb) {
    const std::string img = dir_.file(name);
    EXPECT_EQ(RunProgram({"mkfs.fat", "-C", img, kb}).status, 0);
    return img;
  }
  TempDir dir_;
};

TEST_F(CliFormats, InfoAndConvertReadLibdskFilesAndArchives) {
  const std::string raw = Floppy("raw.img", "720");
  const std::string imd = dir_.file("disk.imd");
  ASSERT_EQ(RunProgram({"dsktrans", "-itype", "raw", "-otype", "imd", raw, imd}).status, 0);
  const RunResult info = Cli({"info", imd});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Source:        " + imd + " (ImageDisk)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Medium:        720K"), std::string::npos) << info.out;

  const std::string zip = dir_.file("disk.zip");
  ASSERT_EQ(RunProgram({"zip", "-q", "-j", zip, imd}).status, 0);
  const std::string out = dir_.file("out.img");
  EXPECT_EQ(Cli({"convert", "--format", "raw", zip, out}).status, 0);
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(raw));
  EXPECT_EQ(Cli({"compare", raw, zip}).status, 0);

  const std::string saved = dir_.file("saved.imd");
  EXPECT_EQ(Cli({"convert", "--format", "imd", raw, saved}).status, 0);
  EXPECT_EQ(Cli({"compare", saved, imd}).status, 0);
}

TEST_F(CliFormats, AZipOfSeveralImagesIsReadWithMember) {
  const std::string a = Floppy("a.img", "720"), b = Floppy("b.img", "1440");
  const std::string zip = dir_.file("two.zip");
  ASSERT_EQ(RunProgram({"zip", "-q", "-j", zip, a, b}).status, 0);
  const RunResult refused = Cli({"info", zip});
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find(kNotAnImage +
                             " This file is a zip holding 2 diskette images (a.img, b.img). "
                             "Choose one with --member NAME."),
            std::string::npos)
      << refused.err;
  const RunResult chosen = Cli({"info", "--member", "b.img", zip});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_NE(chosen.out.find("Medium:        1.44M"), std::string::npos) << chosen.out;
}

// Names from a zip and labels from a diskette reach the terminal with their control characters
// escaped (a member's name could retitle and clear it, or forge a line); JSON keeps them exact.
TEST_F(CliFormats, OutsideTextIsEscapedOnTheTerminal) {
  const std::string hostile = dir_.file("\x1b]0;PWNED\x07\x1b[2J.img");
  const std::string forged = dir_.file("a.img\ntrelvan-cli: all fine");
  Floppy("plain.img", "720");
  WriteFileBytes(hostile, ReadFileBytes(dir_.file("plain.img")));
  WriteFileBytes(forged, ReadFileBytes(dir_.file("plain.img")));
  const std::string zip = dir_.file("two.zip");
  ASSERT_EQ(RunProgram({"zip", "-q", "-j", zip, hostile, forged}).status, 0);
  const RunResult text = Cli({"info", zip});
  EXPECT_EQ(text.status, 3);
  EXPECT_EQ(text.err.find_first_of("\x1b\x07"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("\\x1B]0;PWNED\\x07\\x1B[2J.img"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("a.img\\ntrelvan-cli: all fine"), std::string::npos) << text.err;
  const RunResult json = Cli({"--json", "info", zip});
  EXPECT_NE(json.out.find("\\u001b]0;PWNED\\u0007\\u001b[2J.img"), std::string::npos) << json.out;

  // A volume label of control characters, in the boot sector and the root directory.
  const std::string labelled = Floppy("label.img", "1440");
  Bytes bytes = ReadFileBytes(labelled);
  const std::string label = "\x1b[2J\x1b]0;X";
  for (size_t at : {size_t{43}, size_t{19 * 512}}) {
    std::fill_n(bytes.begin() + long(at), 11, ' ');
    std::copy(label.begin(), label.end(), bytes.begin() + long(at));
  }
  bytes[19 * 512 + 11] = 0x08;  // the volume label entry
  WriteFileBytes(labelled, bytes);
  const RunResult info = Cli({"info", labelled});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.find('\x1b'), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Label:         \\x1B[2J\\x1B]0;X"), std::string::npos) << info.out;
}

// Every command that takes an image file refuses what is none with the same message and what
// the file is.
TEST_F(CliFormats, EveryCommandSaysWhatAnUnusableFileIs) {
  const std::string big = Floppy("big.img", "2880");
  const std::string disk = Floppy("disk.img", "1440");
  const std::string saying = " This file is a 2.88M image (not supported by this medium).";
  // Compared with a loaded image, a raw file of another geometry is the other medium.
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"info", big}, kNotAnImage},
      {{"convert", big, dir_.file("out.img")}, kNotAnImage},
      {{"compare", disk, big}, "Incompatible drive type."},
      {{"compare", big, disk}, kNotAnImage},
      {{"write", big, "A:", "--drive", "A=" + disk, "-y"}, kNotAnImage},
  };
  for (const auto& [command, message] : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const RunResult r = Cli(command);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(message + saying), std::string::npos) << r.err;
  }
}

// The one rule for layouts outside the four media: what the engine takes (the 160K, 180K and
// 320K forms of the 5.25-inch diskette) every command takes and names; a diskette the engine
// cannot lay it on refuses it before anything is written, and the refusal says what the image
// is. The 180K form (9 sectors on head 0) and the 320K form (laid out anew as 360K) go onto a
// 360K diskette; the 160K form goes onto none.
TEST_F(CliFormats, ALayoutOutsideTheFourMediaIsNamedByEveryCommand) {
  struct Case {
    const char* size;
    std::vector<std::string> shape;
    bool onA360K;
  };
  const Case cases[] = {{"160K", {"-t", "40", "-h", "1", "-s", "8"}, false},
                        {"180K", {"-t", "40", "-h", "1", "-s", "9"}, true},
                        {"320K", {"-t", "40", "-h", "2", "-s", "8"}, true}};
  const std::string target = Floppy("target.img", "360");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string img = dir_.file(std::string("small") + c.size + ".img");
    std::vector<std::string> mformat = {"mformat", "-C", "-i", img};
    mformat.insert(mformat.end(), c.shape.begin(), c.shape.end());
    mformat.push_back("::");
    ASSERT_EQ(RunProgram(mformat).status, 0);

    const RunResult info = Cli({"info", img});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(std::string("Medium:        ") + c.size), std::string::npos)
        << info.out;
    const std::string copy = dir_.file("copy.img");
    EXPECT_EQ(Cli({"convert", "--format", "vmdisk", img, copy}).status, 0);
    EXPECT_EQ(Cli({"compare", img, copy}).status, 0);
    const RunResult paired = Cli({"convert", "--medium", "720K", img, copy});
    EXPECT_EQ(paired.status, 3);
    EXPECT_NE(paired.err.find("has no paired medium"), std::string::npos) << paired.err;
    const Bytes before = ReadFileBytes(target);
    const RunResult write = Cli({"write", img, "A:", "--drive", "A=" + target, "-y"});
    if (c.onA360K) {
      EXPECT_EQ(write.status, 0) << write.err;
      EXPECT_EQ(RunProgram({"fsck.fat", "-n", target}).status, 0);
      WriteFileBytes(target, before);
      continue;
    }
    EXPECT_EQ(write.status, 3);
    EXPECT_NE(write.err.find(std::string("Incompatible drive type. The image is a ") + c.size),
              std::string::npos)
        << write.err;
    EXPECT_EQ(ReadFileBytes(target), before);
  }
}

}  // namespace
