// trelvan-vdisk as a user runs it: exit codes, and the images checked with dosfstools and
// mtools. A failing case prints the command that repeats it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "disk/device.h"
#include "disk/virtualdrive.h"
#include "support/tools.h"

namespace {

// The arguments are taken by value so that the program's path can go in front of them. The tests
// expect status 0 for success, 1 for a request that is refused and 2 for a command line or
// statement that is not understood.
int Vdisk(std::vector<std::string> args, std::string* output = nullptr) {
  args.insert(args.begin(), TRELVAN_VDISK);
  return RunTool(args, output);
}

// Each argument is quoted because a statement such as "read-error 20 times 2" is one argument with
// spaces in it.
std::string Command(const std::vector<std::string>& args) {
  std::string text = "trelvan-vdisk";
  for (const auto& a : args) text += " '" + a + "'";
  return text;
}

// A file that is missing reads as empty text, the same as an empty one, so tests of a removed file
// ask the file system instead.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Vdisk, CreatesBlankDiskettesOfEveryMedium) {
  if (!HaveTool("fsck.fat") || !HaveTool("minfo")) GTEST_SKIP() << "dosfstools and mtools needed";
  TempDir dir;
  for (const char* medium : {"360", "720", "1200", "1440", "1680"}) {
    const std::string image = dir.file(std::string(medium) + ".img");
    const std::vector<std::string> args = {"create",  image,    "--medium", medium,
                                           "--label", "BACKUP", "--serial", "1234-5678"};
    std::string output;
    ASSERT_EQ(Vdisk(args, &output), 0) << Command(args) << "\n" << output;
    // The medium's name is its size in units of 1024 bytes: 1440 gives 1474560.
    EXPECT_EQ(std::filesystem::file_size(image), std::stoul(medium) * 1024) << Command(args);
    ASSERT_EQ(RunTool({"fsck.fat", "-n", image}, &output), 0) << Command(args) << "\n" << output;
    ASSERT_EQ(RunTool({"minfo", "-i", image, "::"}, &output), 0) << output;
    EXPECT_NE(output.find("serial number: 12345678"), std::string::npos) << Command(args);
    // The label is padded with blanks to the 11 characters of its FAT field, so five follow
    // BACKUP; show prints it without depending on them.
    EXPECT_NE(output.find("disk label=\"BACKUP     \""), std::string::npos) << Command(args);
    ASSERT_EQ(Vdisk({"show", image}, &output), 0);
    EXPECT_NE(output.find("Label:       BACKUP"), std::string::npos) << output;
    EXPECT_NE(output.find("Serial:      1234-5678"), std::string::npos) << output;
  }
  std::string output;
  // 360.img is left from the loop above, so create without --force has to refuse and name the
  // option.
  EXPECT_EQ(Vdisk({"create", dir.file("360.img")}, &output), 1);  // exists
  EXPECT_NE(output.find("--force"), std::string::npos) << output;
}

// The order file of the diskette an image replaces does not describe the new one.
TEST(Vdisk, ARecreatedDisketteForgetsTheOldSectorOrder) {
  TempDir dir;
  const std::string image = dir.file("a.img");
  ASSERT_EQ(Vdisk({"create", image}), 0);
  // The line is written by hand, with sectors 10 to 18 before 1 to 9, so a sector order other than
  // the plain one is there to be dropped.
  const std::string order = "1:0 10 11 12 13 14 15 16 17 18 1 2 3 4 5 6 7 8 9\n";
  ASSERT_TRUE(
      WriteFileBytes(SectorOrderPath(image), std::vector<BYTE>(order.begin(), order.end())));
  ASSERT_EQ(Vdisk({"create", image, "--force"}), 0);
  EXPECT_FALSE(std::filesystem::exists(SectorOrderPath(image)));
}

TEST(Vdisk, UnformattedFromImageAndFaults) {
  TempDir dir;
  const std::string blank = dir.file("blank.img");
  std::string output;
  // The image gets its full size all the same; that it is unformatted is recorded only in the plan
  // beside it, which the next checks read.
  ASSERT_EQ(Vdisk({"create", blank, "--unformatted", "--medium", "720", "--drive-type", "2"}), 0);
  EXPECT_EQ(std::filesystem::file_size(blank), 737280u);
  EXPECT_EQ(FileText(FaultPlanPath(blank)), "drive-type 2\nunformatted all\n");
  ASSERT_EQ(Vdisk({"show", blank}, &output), 0);
  EXPECT_NE(output.find("File system: none readable (error 26)"), std::string::npos) << output;
  EXPECT_NE(output.find("3.5-inch 720K (type 2)"), std::string::npos) << output;

  const std::string copy = dir.file("copy.img");
  // No medium is given, so the size of the source file decides it: 737280 bytes is 720K. The plan
  // is not copied along, as the set below shows by leaving only its own three statements.
  ASSERT_EQ(Vdisk({"create", copy, "--from", blank}), 0);
  EXPECT_EQ(std::filesystem::file_size(copy), 737280u);
  // The plan file is 29 bytes long, a size that no medium has.
  EXPECT_EQ(Vdisk({"create", dir.file("x.img"), "--from", FaultPlanPath(blank)}, &output), 1);
  EXPECT_NE(output.find("is none of the media"), std::string::npos) << output;

  ASSERT_EQ(Vdisk({"set", copy, "write-protected", "read-error 20 times 2", "unformatted 3"}), 0);
  EXPECT_EQ(FileText(FaultPlanPath(copy)),
            "write-protected\nread-error 20 times 2\nunformatted 3\n");
  // A misspelled statement is refused with status 2 and does not reach the plan: the clear that
  // follows leaves write-protected alone.
  EXPECT_EQ(Vdisk({"set", copy, "read-eror 20"}, &output), 2);
  EXPECT_NE(output.find("unknown statement \"read-eror\""), std::string::npos) << output;
  ASSERT_EQ(Vdisk({"clear", copy, "read-error", "unformatted"}), 0);
  EXPECT_EQ(FileText(FaultPlanPath(copy)), "write-protected\n");
  ASSERT_EQ(Vdisk({"clear", copy}), 0);
  EXPECT_FALSE(std::filesystem::exists(FaultPlanPath(copy)));
}

// clear takes a statement by its first words; one that matches nothing fails and changes
// nothing.
TEST(Vdisk, ClearRemovesWholeStatements) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  ASSERT_EQ(Vdisk({"create", image}), 0);
  // The numbers 60 and 600 share their first characters, which tells matching by whole words from
  // matching by text.
  const std::string plan =
      "write-error 60\nwrite-error 600 times 2\nwrite-error 60 times 1 error 29\n"
      "read-error 60\n# kept\nunformatted 3 5\n";
  struct Case {
    std::vector<std::string> given;
    int status;
    std::string left;  // the plan after it
  };
  // "write-error 60" takes the plain statement and the one with "times 1 error 29", but not 600.
  // Extra blanks between words do not matter. "unformatted 5" takes only the 5 out of "3 5" and
  // leaves "unformatted 3". In the case with "verify-error" the first statement does match, yet
  // the plan stays whole because the second does not: either all the given statements apply or
  // none.
  const Case cases[] = {
      {{"write-error 60"}, 0, "write-error 600 times 2\nread-error 60\n# kept\nunformatted 3 5\n"},
      {{"write-error  600 times 2"},
       0,
       "write-error 60\nwrite-error 60 times 1 error 29\nread-error 60\n# kept\nunformatted 3 5\n"},
      {{"write-error"}, 0, "read-error 60\n# kept\nunformatted 3 5\n"},
      {{"unformatted 5", "read-error 60"},
       0,
       "write-error 60\nwrite-error 600 times 2\nwrite-error 60 times 1 error 29\n# kept\n"
       "unformatted 3\n"},
      {{"write-error 6"}, 1, plan},
      {{"write-error 60", "verify-error"}, 1, plan},
      {{"unformatted 7"}, 1, plan},
  };
  for (const Case& c : cases) {
    // Every case starts from the full plan, since the one before may have cut it down.
    std::ofstream(FaultPlanPath(image)) << plan;
    std::vector<std::string> args = {"clear", image};
    args.insert(args.end(), c.given.begin(), c.given.end());
    std::string output;
    EXPECT_EQ(Vdisk(args, &output), c.status) << Command(args) << "\n" << output;
    EXPECT_EQ(FileText(FaultPlanPath(image)), c.left) << Command(args);
    if (c.status != 0) {
      EXPECT_NE(output.find("no statement of the plan begins with"), std::string::npos) << output;
    }
  }
}

// A diskette that a job holds is not replaced under it: the job would finish onto the old,
// unlinked file and report success.
TEST(Vdisk, CreateRefusesADisketteInUse) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  ASSERT_EQ(Vdisk({"create", image, "--label", "HELD"}), 0);
  const std::vector<std::uint8_t> before = ReadFileBytes(image);
  DriveDescription drive;
  drive.letter = 'A';
  drive.path = image;
  {
    // The handle lives in this inner block, so its end gives the diskette back and the same
    // command can succeed afterwards.
    DeviceHandle device;
    ASSERT_EQ(OpenDevice(drive, DeviceAccess::kReadWrite, &device), NO_ERROR);
    // The lock stands for a running job. Error 32 below is the sharing violation, and comparing
    // all bytes shows that the refused create did not touch the image, even with --force and
    // another medium.
    ASSERT_EQ(device->Lock(), NO_ERROR);
    std::string output;
    EXPECT_EQ(Vdisk({"create", image, "--force", "--medium", "720"}, &output), 1);
    EXPECT_NE(output.find("in use by another process (error 32)"), std::string::npos) << output;
    EXPECT_EQ(ReadFileBytes(image), before);
  }
  EXPECT_EQ(Vdisk({"create", image, "--force", "--medium", "720"}), 0) << "free again";
  EXPECT_EQ(std::filesystem::file_size(image), 737280u);
}

TEST(Vdisk, DemoDrivesAndHelp) {
  TempDir dir;
  const std::string folder = dir.file("demo");
  std::string output;
  ASSERT_EQ(Vdisk({"demo", folder}, &output), 0) << output;
  // Only the checks that need outside tools depend on this; the others run without them.
  if (HaveTool("fsck.fat") && HaveTool("mtype")) {
    ASSERT_EQ(RunTool({"fsck.fat", "-n", folder + "/a.img"}, &output), 0) << output;
    ASSERT_EQ(RunTool({"mtype", "-i", folder + "/a.img", "::HELLO.TXT"}, &output), 0);
    EXPECT_NE(output.find("Hello from drive A:."), std::string::npos);
  }
  EXPECT_EQ(FileText(FaultPlanPath(folder + "/b.img")), "unformatted all\n");
  // Made once: a second run keeps what is there.
  ASSERT_EQ(Vdisk({"set", folder + "/b.img", "write-protected"}), 0);
  ASSERT_EQ(Vdisk({"demo", folder}), 0);
  // Had the second demo run written the plan anew, the write-protected line would be gone.
  EXPECT_EQ(FileText(FaultPlanPath(folder + "/b.img")), "write-protected\nunformatted all\n");

  ASSERT_EQ(Vdisk({"--help"}, &output), 0);
  EXPECT_NE(output.find("Usage: trelvan-vdisk"), std::string::npos);
  // An unknown command and an empty command line both count as wrong usage, status 2, while --help
  // succeeds.
  EXPECT_EQ(Vdisk({"frobnicate", "x"}, &output), 2);
  EXPECT_EQ(Vdisk({}, &output), 2);
}

// A label or a file name from outside cannot retitle or clear the terminal, or forge a line.
TEST(Vdisk, TextFromOutsideIsShownWithItsControlCharactersEscaped) {
  TempDir dir;
  const std::string image = dir.file("a.img");
  // ESC ]0; up to BEL is the terminal sequence that sets the window title. The label is accepted
  // as given; the escaping is expected when it is shown.
  ASSERT_EQ(Vdisk({"create", image, "--label", "A\x1b]0;X\aB"}), 0);
  const std::string evil = dir.file("x\x1b[2J\nfake.img");
  // A folder under that name makes both show and set fail with a message that quotes the name,
  // which holds a clear-screen sequence and a line break.
  std::filesystem::create_directory(evil);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"show", image}, "Label:       A\\x1B]0;X\\x07B"},
      {{"show", evil}, "x\\x1B[2J\\nfake.img: not a regular file"},
      {{"set", evil, "write-protected"}, "x\\x1B[2J\\nfake.img: not a regular file"},
      {{"set", image, "frobnicate\x1b[2J"}, "frobnicate\\x1B[2J"},
  };
  for (const auto& [args, says] : cases) {
    std::string output;
    // The exit status is left unchecked because the cases differ in it; what counts is that the
    // escaped text appears and that no raw ESC byte does.
    Vdisk(args, &output);
    EXPECT_NE(output.find(says), std::string::npos) << Command(args) << "\n" << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << Command(args) << "\n" << output;
  }
}
