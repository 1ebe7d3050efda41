// Image files read through libdsk and libarchive: every format libdsk writes, made by its own
// tools, loads to the very bytes of the raw image; damaged files are refused with what they
// are, and sectors such a file lacks are asked about as unreadable sectors of a diskette.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "fatcore/layout_check.h"
#include "image/archival.h"
#include "image/filekind.h"
#include "image/fixture.h"

namespace {

class ArchivalTest : public ImageJobTest {
 protected:
  void SetUp() override {
    ImageJobTest::SetUp();
    if (IsSkipped()) return;
    if (!HaveTool("dsktrans")) GTEST_SKIP() << "dsktrans is missing (libdsk-utils)";
    SetArchiveMember("");
  }
  void TearDown() override {
    SetArchiveMember("");
    ImageJobTest::TearDown();
  }

  // A 1.44M diskette with a file that fills a third of it with varied bytes.
  std::string MakeFilledFloppy(const std::string& name) {
    const std::string path = MakeFloppy(k1440, name, "ARCHIVAL");
    Bytes data(500000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + i / 511);
    const std::string file = dir.file("DATA.BIN");
    EXPECT_TRUE(WriteFileBytes(file, data));
    std::string output;
    EXPECT_EQ(RunTool({"mcopy", "-i", path, file, "::DATA.BIN"}, &output), 0) << output;
    return path;
  }

  std::string Convert(const std::string& raw, const std::string& type) {
    const std::string out = dir.file("out." + type);
    std::string output;
    EXPECT_EQ(RunTool({"dsktrans", "-itype", "raw", "-otype", type, raw, out}, &output), 0)
        << "dsktrans -itype raw -otype " << type << " " << raw << " " << out << "\n"
        << output;
    return out;
  }

  // A load that is refused: (1, 30) and what the file is.
  std::string Refusal(const std::string& path) {
    EXPECT_EQ(Run(ReadImageFileJob, path), (EndPair{1, 30})) << path;
    return TakeImageVerdict();
  }

  int Questions() const { return recorder->count(UM_STATUS, STATUS_QUESTION); }
};

// The formats libdsk both writes and reads back to the same sectors.
TEST_F(ArchivalTest, EveryFormatLibdskWritesLoadsToTheRawImageByteForByte) {
  if (!HaveTool("mcopy")) GTEST_SKIP() << "mcopy is missing (mtools)";
  const std::string raw = MakeFilledFloppy("raw.img");
  const Bytes expected = ReadFileBytes(raw);
  for (const char* type : {"imd", "tele", "copyqm", "cfi", "dsk", "edsk", "ldbs", "qrst", "ydsk"}) {
    SCOPED_TRACE(type);
    const std::string file = Convert(raw, type);
    Load(file);
    EXPECT_EQ(ImageBytes(), expected) << "the image of " << file << " differs from " << raw;
    EXPECT_EQ(Questions(), 0);
    // Compared with the file it came from, the image is equal; saved raw it is the raw file.
    EXPECT_EQ(Run(CompareImageFileJob, file), (EndPair{0, 0}));
    Job.Settings.ImageMode.store(IMAGE_MODE_RAW);
    EXPECT_EQ(Run(WriteImageFileJob, dir.file("back.img")), (EndPair{0, 0}));
    EXPECT_EQ(ReadFileBytes(dir.file("back.img")), expected);
  }
}

// Saved as ImageDisk by libdsk, each medium reads back to its raw image: through dsktrans,
// and through the program's own load.
TEST_F(ArchivalTest, AnImageSavedAsImageDiskReadsBackByteForByte) {
  for (int kb : {k360, k720, k1200, k1440}) {
    SCOPED_TRACE(kb);
    const std::string raw = MakeFloppy(kb, "medium" + std::to_string(kb) + ".img", "IMAGEDISK");
    const Bytes expected = ReadFileBytes(raw);
    Load(raw);
    Job.Settings.ImageMode.store(IMAGE_MODE_IMAGEDISK);
    const std::string saved = dir.file("saved.imd");
    ASSERT_EQ(Run(WriteImageFileJob, saved), (EndPair{0, 0}));
    const Bytes file = ReadFileBytes(saved);
    ASSERT_GT(file.size(), 4u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'I', 'M', 'D', ' '}));
    const std::string back = dir.file("back.img");
    std::string output;
    ASSERT_EQ(RunTool({"dsktrans", "-itype", "imd", "-otype", "raw", saved, back}, &output), 0)
        << output;
    EXPECT_EQ(ReadFileBytes(back), expected);
    EXPECT_EQ(Run(CompareImageFileJob, saved), (EndPair{0, 0}));
    Load(saved);
    EXPECT_EQ(ImageBytes(), expected);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(ArchivalTest, ADisketteFormattedByDskformLoads) {
  const std::string file = dir.file("blank.imd");
  std::string output;
  ASSERT_EQ(RunTool({"dskform", "-type", "imd", "-format", "ibm720", "-pcdos", file}, &output), 0)
      << output;
  Load(file);
  EXPECT_EQ(Job.Image.SourceBpb.size(), 737280u);
}

// Damaged files of each kind libdsk reads: refused with a text that names them, and never a
// crash of the program (a truncated CopyQM file crashes libdsk itself).
TEST_F(ArchivalTest, DamagedFilesAreRefusedWithWhatTheyAre) {
  const std::string raw = MakeFloppy(k720, "raw.img");
  struct Case {
    const char* type;
    size_t keep;         // bytes of the file kept, from its start (0: all; 1: half of it)
    long flip;           // offset of a byte to change (-1: none)
    const char* saying;  // what the refusal says
  };
  const Case cases[] = {
      {"copyqm", 1, -1, "CopyQM"},
      {"copyqm", 100, -1, "CopyQM"},
      {"tele", 0, 5, "a damaged Teledisk file (the CRC of its header"},
      {"tele", 100, -1, "Teledisk"},
      {"imd", 1, -1, "ImageDisk"},
      {"imd", 40, -1, "ImageDisk"},
      {"cfi", 1, -1, "CFI"},
      {"qrst", 1, -1, "QRST"},
      {"edsk", 1, -1, "DSK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " kept " + std::to_string(c.keep));
    Bytes bytes = ReadFileBytes(Convert(raw, c.type));
    if (c.keep == 1) bytes.resize(bytes.size() / 2);
    if (c.keep > 1) bytes.resize(std::min(bytes.size() - 1, c.keep));
    if (c.flip >= 0) bytes[static_cast<size_t>(c.flip)] ^= 0x5A;
    const std::string damaged = dir.file(std::string("damaged.") + c.type);
    ASSERT_TRUE(WriteFileBytes(damaged, bytes));
    const EndPair end = Run(ReadImageFileJob, damaged);
    const std::string verdict = TakeImageVerdict();
    // A truncated file whose sectors all decode but whose tail is gone still has holes: the
    // sector questions (answered Abort) end it without a message.
    if (end == EndPair{1, 0}) {
      EXPECT_GT(Questions(), 0);
      continue;
    }
    EXPECT_EQ(end, (EndPair{1, 30}));
    EXPECT_NE(verdict.find(c.saying), std::string::npos) << verdict;
  }
}

// An ImageDisk file written by hand: every sector a normal data record, one marked
// unavailable, another with a data error.
Bytes ImageDiskOf(const Bytes& raw, int heads, int sectors, std::initializer_list<ULONG> missing,
                  std::initializer_list<ULONG> erroneous) {
  const std::string header = "IMD 1.18: 01/01/2000 00:00:00\r\ntest\x1A";
  Bytes out(header.begin(), header.end());
  const ULONG tracks = static_cast<ULONG>(raw.size() / 512 / sectors);
  ULONG logical = 0;
  for (ULONG t = 0; t < tracks; ++t) {
    for (BYTE b : {BYTE{5}, BYTE(t / heads), BYTE(t % heads), BYTE(sectors), BYTE{2}})
      out.push_back(b);
    for (int s = 1; s <= sectors; ++s) out.push_back(static_cast<BYTE>(s));
    for (int s = 0; s < sectors; ++s, ++logical) {
      if (std::find(missing.begin(), missing.end(), logical) != missing.end()) {
        out.push_back(0x00);
        continue;
      }
      const bool bad = std::find(erroneous.begin(), erroneous.end(), logical) != erroneous.end();
      out.push_back(bad ? 0x05 : 0x01);
      out.insert(out.end(), raw.begin() + logical * 512, raw.begin() + (logical + 1) * 512);
    }
  }
  return out;
}

TEST_F(ArchivalTest, SectorsTheFileLacksAreAskedAboutAsUnreadableSectors) {
  if (!HaveTool("mcopy")) GTEST_SKIP() << "mcopy is missing (mtools)";
  const std::string raw = MakeFilledFloppy("raw.img");
  const Bytes bytes = ReadFileBytes(raw);
  // Sector 40 lies in DATA.BIN; sector 2000 in free space; sector 3 in the FAT.
  const std::string file = dir.file("holes.imd");
  ASSERT_TRUE(WriteFileBytes(file, ImageDiskOf(bytes, 2, 18, {40, 2000}, {})));

  recorder->Script({MBID_IGNORE, MBID_IGNORE});
  Load(file);
  ASSERT_EQ(Questions(), 2);
  std::vector<USHORT> asked;
  for (const auto& m : recorder->messages)
    if (m.msg == UM_STATUS && SHORT1FROMMP(m.mp1) == STATUS_QUESTION)
      asked.push_back(SHORT2FROMMP(m.mp2));
  EXPECT_EQ(asked, (std::vector<USHORT>{26, 25}));
  const Bytes image = ImageBytes();
  for (ULONG s : {40u, 2000u})
    EXPECT_EQ(Bytes(image.begin() + s * 512, image.begin() + s * 512 + 512), Bytes(512, 0xF6));

  recorder->Script({MBID_ABORT});
  EXPECT_EQ(Run(ReadImageFileJob, file), (EndPair{1, 0}));
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);

  ASSERT_TRUE(WriteFileBytes(file, ImageDiskOf(bytes, 2, 18, {3}, {})));
  EXPECT_EQ(Run(ReadImageFileJob, file), (EndPair{1, 23}));

  ASSERT_TRUE(WriteFileBytes(file, ImageDiskOf(bytes, 2, 18, {0}, {})));
  EXPECT_EQ(Refusal(file), "an ImageDisk file whose boot sector is missing or unreadable");

  // A sector the file holds with a data error is as unreadable as a missing one.
  ASSERT_TRUE(WriteFileBytes(file, ImageDiskOf(bytes, 2, 18, {}, {41})));
  recorder->Script({MBID_IGNORE});
  Load(file);
  EXPECT_EQ(Questions(), 1);
}

TEST_F(ArchivalTest, CompressedAndZippedImagesLoadAsTheImageInside) {
  const std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  for (const char* tool : {"zip", "gzip", "xz"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  const std::string image = dir.file("freedos.img");
  const Bytes expected = ReadFileBytes(corpus + "/freedos_bootdisk_720K.img");
  ASSERT_TRUE(WriteFileBytes(image, expected));
  std::string output;
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("one.zip"), image}, &output), 0) << output;
  ASSERT_EQ(RunTool({"gzip", "-k", image}, &output), 0) << output;
  ASSERT_EQ(RunTool({"xz", "-k", image}, &output), 0) << output;
  const std::string imd = Convert(image, "imd");
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("imd.zip"), imd}, &output), 0) << output;
  for (const std::string name : {"one.zip", "freedos.img.gz", "freedos.img.xz", "imd.zip"}) {
    SCOPED_TRACE(name);
    Load(dir.file(name));
    EXPECT_EQ(ImageBytes(), expected);
    EXPECT_EQ(Run(CompareImageFileJob, dir.file(name)), (EndPair{0, 0}));
  }
}

TEST_F(ArchivalTest, AZipOfSeveralImagesNamesThemAndLoadsTheOneChosen) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is missing";
  const std::string a = MakeFloppy(k720, "first.img", "FIRST");
  const std::string b = MakeFloppy(k1440, "second.img", "SECOND");
  const std::string text = dir.file("readme.txt");
  ASSERT_TRUE(WriteFileBytes(text, Bytes(100, 'x')));
  std::string output;
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("two.zip"), a, b, text}, &output), 0) << output;
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("none.zip"), text}, &output), 0) << output;

  const std::string verdict = Refusal(dir.file("two.zip"));
  EXPECT_NE(verdict.find("2 diskette images"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("first.img, second.img"), std::string::npos) << verdict;
  SetArchiveMember("second.img");
  Load(dir.file("two.zip"));
  EXPECT_EQ(ImageBytes(), ReadFileBytes(b));
  SetArchiveMember("readme.txt");
  EXPECT_NE(Refusal(dir.file("two.zip")).find("zip holding a file of 100 bytes"),
            std::string::npos);
  SetArchiveMember("");
  EXPECT_EQ(Refusal(dir.file("none.zip")), "a zip without a diskette image");

  // The one file of a gzip file is said what it is.
  if (!HaveTool("gzip")) return;
  const std::string big = MakeFloppy(2880, "big.img");
  ASSERT_EQ(RunTool({"gzip", big}, &output), 0) << output;
  EXPECT_EQ(Refusal(big + ".gz"),
            "a gzip file holding a 2.88M image (not supported by this medium)");
}

// A gzip file is read member by member to its end, each trailer checked: members joined load
// as one stream, zeros after the last are padding, anything else there is damage.
TEST_F(ArchivalTest, AGzipFileIsReadToItsEnd) {
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is missing";
  const std::string raw = MakeFloppy(k720, "raw.img", "GZIP");
  const Bytes image = ReadFileBytes(raw);
  const size_t half = image.size() / 2;
  std::string output;
  Bytes joined;
  for (int part = 0; part < 2; ++part) {
    const std::string file = dir.file("part" + std::to_string(part));
    ASSERT_TRUE(WriteFileBytes(
        file, Bytes(image.begin() + part * half, image.begin() + (part + 1) * half)));
    ASSERT_EQ(RunTool({"gzip", file}, &output), 0) << output;
    const Bytes packed = ReadFileBytes(file + ".gz");
    joined.insert(joined.end(), packed.begin(), packed.end());
  }
  struct Case {
    const char* what;
    Bytes bytes;
    const char* saying;  // "" when the image loads
  };
  Bytes wrongLength = joined;
  wrongLength[wrongLength.size() - 4] ^= 1;  // the low byte of the last length
  Bytes garbage = joined;
  garbage.push_back('x');
  Bytes padded = joined;
  padded.resize(padded.size() + 512, 0);
  const Case cases[] = {
      {"two members", joined, ""},
      {"zeros after them", padded, ""},
      {"a wrong length", wrongLength, "the length in its trailer at byte"},
      {"garbage after them", garbage, "is not one of gzip"},
      {"no trailer", Bytes(joined.begin(), joined.end() - 5), "before the trailer of its member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("image.img.gz");
    ASSERT_TRUE(WriteFileBytes(file, c.bytes));
    if (*c.saying == 0) {
      Load(file);
      EXPECT_EQ(ImageBytes(), image);
    } else {
      const std::string verdict = Refusal(file);
      EXPECT_EQ(verdict.rfind("a damaged gzip file (", 0), 0u) << verdict;
      EXPECT_NE(verdict.find(c.saying), std::string::npos) << verdict;
    }
  }
}

// A zip of many images is listed from its central directory and its members' first sectors:
// every name, in the zip's order.
TEST_F(ArchivalTest, AZipOfManyImagesNamesEveryOne) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is missing";
  const std::string one = MakeFloppy(k360, "one.img", "MANY");
  const std::string many = dir.file("many");
  ASSERT_EQ(mkdir(many.c_str(), 0700), 0);
  std::vector<std::string> argv{"zip", "-q", "-j", dir.file("many.zip")};
  for (int i = 0; i < 150; ++i) {
    const std::string name = many + "/d" + std::to_string(1000 + i) + ".img";
    ASSERT_EQ(link(one.c_str(), name.c_str()), 0);
    argv.push_back(name);
  }
  std::string output;
  ASSERT_EQ(RunTool(argv, &output), 0) << output;
  const std::vector<std::string> names = ImagesInArchive(dir.file("many.zip"));
  ASSERT_EQ(names.size(), 150u);
  EXPECT_EQ(names.front(), "d1000.img");
  EXPECT_EQ(names.back(), "d1149.img");
  const std::string verdict = Refusal(dir.file("many.zip"));
  EXPECT_NE(verdict.find("a zip holding 150 diskette images"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("d1019.img and 130 more)"), std::string::npos) << verdict;
  SetArchiveMember("d1123.img");
  Load(dir.file("many.zip"));
  EXPECT_EQ(ImageBytes(), ReadFileBytes(one));
}

// What an unusable file is, for files made by the tools that make them.
TEST_F(ArchivalTest, AnUnusableFileIsNamed) {
  struct Case {
    std::vector<std::string> make;  // the tool's command; @ is the file
    const char* saying;
  };
  const std::vector<Case> cases = {
      {{"mkfs.fat", "-C", "@", "2880"}, "a 2.88M image"},
      {{"mkfs.fat", "-C", "-F", "16", "@", "20000"}, "a FAT16 file system"},
      {{"mkfs.ext2", "-q", "-F", "@", "2048"}, "an ext2 image"},
  };
  for (const Case& c : cases) {
    if (!HaveTool(c.make[0])) continue;
    SCOPED_TRACE(c.make[0]);
    const std::string file = dir.file("unusable.img");
    std::remove(file.c_str());
    std::vector<std::string> argv = c.make;
    for (auto& a : argv)
      if (a == "@") a = file;
    std::string output;
    ASSERT_EQ(RunTool(argv, &output), 0) << output;
    EXPECT_NE(Refusal(file).find(c.saying), std::string::npos);
  }
  const std::string empty = dir.file("empty.img");
  ASSERT_TRUE(WriteFileBytes(empty, {}));
  EXPECT_EQ(Refusal(empty), "an empty file");
}

// Damaged files of every format that carries a checksum, each damage at many places: the file
// is refused, or the damage missed everything the sectors depend on and the very image loads;
// never a different image. ImageDisk carries no checksum: it only has to come through.
// CopyQM's CRC does not see the top two bits of a byte (see qmcheck.cpp), so its flips keep to
// the six bits the CRC covers.
TEST_F(ArchivalTest, DamagedFilesNeverLoadAsADifferentImage) {
  for (const char* tool : {"mcopy", "gzip", "xz", "zip"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  const std::string raw = MakeFloppy(k720, "raw.img", "DAMAGE");
  Bytes data(150000);
  std::mt19937 random(23);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = i % 3000 < 1500 ? static_cast<BYTE>(random()) : static_cast<BYTE>(i / 700);
  ASSERT_TRUE(WriteFileBytes(dir.file("DATA.BIN"), data));
  std::string output;
  ASSERT_EQ(RunTool({"mcopy", "-i", raw, dir.file("DATA.BIN"), "::DATA.BIN"}, &output), 0);
  const Bytes expected = ReadFileBytes(raw);
  const std::string tele = Convert(raw, "tele");
  ASSERT_EQ(RunTool({"gzip", "-k", raw}, &output), 0) << output;
  ASSERT_EQ(RunTool({"xz", "-k", raw}, &output), 0) << output;
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("raw.zip"), raw}, &output), 0) << output;
  ASSERT_EQ(RunTool({"gzip", "-k", tele}, &output), 0) << output;
  struct Format {
    std::string file;
    const char* ending;
    bool checked;
    int flippedBits;
  };
  const Format formats[] = {
      {raw + ".gz", ".gz", true, 8},           {raw + ".xz", ".xz", true, 8},
      {dir.file("raw.zip"), ".zip", true, 8},  {tele, ".td0", true, 8},
      {tele + ".gz", ".td0.gz", true, 8},      {Convert(raw, "copyqm"), ".cqm", true, 6},
      {Convert(raw, "imd"), ".imd", false, 8},
  };
  enum Damage { kTruncate, kFlip, kZeroBlock, kRandomBlock };
  for (const Format& f : formats) {
    const Bytes whole = ReadFileBytes(f.file);
    ASSERT_GT(whole.size(), 1024u) << f.file;
    for (Damage damage : {kTruncate, kFlip, kZeroBlock, kRandomBlock}) {
      for (int n = 0; n < 10; ++n) {
        Bytes bytes = whole;
        const size_t at = random() % (bytes.size() - 512);
        if (damage == kTruncate) bytes.resize(at);
        if (damage == kFlip) bytes[at] ^= static_cast<BYTE>(1u << (random() % f.flippedBits));
        for (size_t i = 0; damage >= kZeroBlock && i < 512; ++i)
          bytes[at + i] = damage == kZeroBlock ? 0 : static_cast<BYTE>(random());
        SCOPED_TRACE(f.file + " damage " + std::to_string(damage) + " at " + std::to_string(at));
        const std::string file = dir.file(std::string("damaged") + f.ending);
        ASSERT_TRUE(WriteFileBytes(file, bytes));
        recorder->Script({MBID_ABORT});
        const EndPair end = Run(ReadImageFileJob, file);
        TakeImageVerdict();
        if (f.checked && end == (EndPair{0, 0})) {
          EXPECT_EQ(ImageBytes(), expected);
        }
      }
    }
  }
}

// DMF is named by what it is; once the engine takes its layout it is simply loaded.
TEST_F(ArchivalTest, ADmfDisketteIsNamedOrLoaded) {
  if (!HaveTool("mformat")) GTEST_SKIP() << "mformat is missing (mtools)";
  const std::string file = dir.file("dmf.img");
  std::string output;
  ASSERT_EQ(
      RunTool({"mformat", "-C", "-i", file, "-t", "80", "-h", "2", "-s", "21", "::"}, &output), 0)
      << output;
  const Bytes bytes = ReadFileBytes(file);
  BIOSPARAMETERBLOCK layout;
  std::memcpy(layout.raw.data(), bytes.data() + 11, BIOSPARAMETERBLOCK::kMediumBytes);
  if (IsSupportedLayout(layout) && bytes.size() <= kLargestImage) {
    Load(file);
  } else {
    EXPECT_EQ(Refusal(file), "a 1.68M DMF diskette (not supported by this medium)");
  }
}

}  // namespace

namespace {

// What the description makes of hand-made starts of files, where no tool makes the case.
TEST(DescribeUnusableFile, NamesFilesByTheirStartAndSize) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, std::string>> bytes;  // offset, bytes
    std::uint64_t size;
    const char* saying;
  };
  const std::string signature = "\x55\xAA";
  const std::vector<Case> cases = {
      {"an ISO 9660 image", {{32769, "CD001"}}, 700u << 20, "a CD image (ISO 9660)"},
      {"NTFS", {{3, "NTFS    "}, {510, signature}}, 10u << 20, "an NTFS file system"},
      {"a 1.44M file without a boot sector",
       {},
       1474560,
       "a 1.44M diskette image without a DOS "
       "boot sector"},
      {"a VMDISK header before a DMF boot sector",
       {{0, std::string("\0\x02\x50\0\x15\0\0\x02", 8)},
        {8 + 11, std::string("\0\x02\x01\x01\0\x02\xE0\0\x20\x0D\xF0\x09\0\x15\0\x02\0", 17)},
        {8 + 510, signature}},
       1720328,
       "a VMDISK file of a 1.68M DMF diskette"},
      {"a file of no layout",
       {{0, "hello"}},
       5000,
       "a file of 5000 bytes that holds no diskette "
       "layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> start(kDescribedStart, 0);
    for (const auto& [offset, text] : c.bytes)
      if (offset + text.size() <= start.size())
        std::copy(text.begin(), text.end(), start.begin() + static_cast<long>(offset));
    const std::vector<BYTE> shown(
        start.begin(),
        start.begin() + static_cast<long>(std::min<std::uint64_t>(start.size(), c.size)));
    EXPECT_NE(DescribeUnusableFile(shown, c.size).find(c.saying), std::string::npos)
        << DescribeUnusableFile(shown, c.size);
  }
}

}  // namespace
