// DosQFSInfo's two levels, computed from the medium: against images made by dosfstools and
// mtools, against the corpus of real diskettes, and on media that hold no file system.
#include "disk/fsinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "diskette.h"

namespace {

struct Volume {
  USHORT result = 0;
  ULONG serial = 0;
  std::string label;
  FSALLOCATE allocation{};
};

Volume Query(const std::string& image) {
  DriveDescription drive;
  drive.path = image;
  Volume v;
  BYTE info[kVolumeInfoSize];
  std::memset(info, 0xCC, sizeof info);
  v.result = QueryDriveFsInfo(drive, FSIL_VOLSER, info, sizeof info);
  if (v.result != NO_ERROR) return v;
  v.serial = le::Get32(info);
  v.label.assign(reinterpret_cast<const char*>(info + 5), info[4]);
  EXPECT_EQ(info[5 + info[4]], 0) << "label not NUL-terminated";
  v.result = QueryDriveFsInfo(drive, FSIL_ALLOC, &v.allocation, sizeof v.allocation);
  return v;
}

class FsInfoWithTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mlabel") || !HaveTool("mcopy")) {
      GTEST_SKIP() << "dosfstools and mtools are needed";
    }
  }
  std::string Make(const std::string& name, const std::vector<std::string>& options) {
    const std::string image = dir.file(name);
    std::vector<std::string> argv = {"mkfs.fat", "-C"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    argv.push_back("1440");
    std::string output;
    EXPECT_EQ(RunTool(argv, &output), 0) << output;
    return image;
  }
  TempDir dir;
};

}  // namespace

TEST_F(FsInfoWithTools, LabelSerialAndAllocationOfAnMkfsImage) {
  const std::string image = Make("a.img", {"-n", "FIRST", "-i", "1234ABCD"});
  std::string output;
  ASSERT_EQ(
      RunTool({"mcopy", "-i", image, TRELVAN_SOURCE_DIR "/CMakeLists.txt", "::F.TXT"}, &output), 0)
      << output;
  Volume v = Query(image);
  ASSERT_EQ(v.result, NO_ERROR);
  EXPECT_EQ(v.serial, 0x1234ABCDu);
  EXPECT_EQ(v.label, "FIRST");
  EXPECT_EQ(v.allocation.sectorsPerUnit, 1u);
  EXPECT_EQ(v.allocation.units, 2847u);
  EXPECT_EQ(v.allocation.bytesPerSector, 512);
  const auto fileClusters =
      (std::filesystem::file_size(TRELVAN_SOURCE_DIR "/CMakeLists.txt") + 511) / 512;
  EXPECT_EQ(v.allocation.freeUnits, 2847u - fileClusters);

  // mlabel writes the root directory's entry; the root entry wins over the boot sector's.
  ASSERT_EQ(RunTool({"mlabel", "-i", image, "::SECOND"}, &output), 0) << output;
  std::vector<BYTE> bytes = ReadFileBytes(image);
  std::memcpy(&bytes[43], "BOOTSECTOR ", 11);
  ASSERT_TRUE(WriteFileBytes(image, bytes));
  EXPECT_EQ(Query(image).label, "SECOND");
}

// The root directory's scan: long-name and deleted entries are passed over, the first volume
// entry counts, and without one the boot sector's label (0x29 only) is taken.
TEST_F(FsInfoWithTools, RootDirectoryVolumeEntry) {
  const std::string image = Make("b.img", {"-n", "BOOTLABEL", "-i", "0BADF00D"});
  std::vector<BYTE> bytes = ReadFileBytes(image);
  const size_t root = 19 * 512;
  ASSERT_EQ(std::memcmp(&bytes[root], "BOOTLABEL  ", 11), 0) << "mkfs.fat wrote no root entry";
  BYTE* entry = &bytes[root];
  // Slot 0: a deleted label; slot 1: a long-name entry; slot 2: the live label.
  std::memcpy(entry + 64, entry, 32);
  std::memcpy(entry + 64, "LIVE       ", 11);
  entry[0] = 0xE5;
  std::memset(entry + 32, 0, 32);
  entry[32] = 0x41;
  entry[32 + 11] = 0x0F;
  ASSERT_TRUE(WriteFileBytes(image, bytes));
  EXPECT_EQ(Query(image).label, "LIVE");

  entry[64] = 0xE5;  // deleted as well: the boot sector's label
  ASSERT_TRUE(WriteFileBytes(image, bytes));
  EXPECT_EQ(Query(image).label, "BOOTLABEL");

  bytes[38] = 0x28;  // the short extended record has a serial but no label
  ASSERT_TRUE(WriteFileBytes(image, bytes));
  Volume v = Query(image);
  EXPECT_EQ(v.label, "");
  EXPECT_EQ(v.serial, 0x0BADF00Du);
  bytes[38] = 0;
  ASSERT_TRUE(WriteFileBytes(image, bytes));
  EXPECT_EQ(Query(image).serial, 0u);
}

TEST(FsInfo, NoFileSystemOrNoDiskette) {
  Diskette disk(Medium::k1440K, "unformatted all\n");
  EXPECT_EQ(Query(disk.image).result, ERROR_NOT_DOS_DISK);
  disk.Plan("unformatted 0:0\n");
  EXPECT_EQ(Query(disk.image).result, ERROR_NOT_DOS_DISK);
  disk.Plan("read-error 1\n");  // the FAT cannot be read
  EXPECT_EQ(Query(disk.image).result, ERROR_NOT_DOS_DISK);
  disk.Plan("");
  std::vector<BYTE> bytes = disk.Bytes();
  EXPECT_EQ(Query(disk.image).result, NO_ERROR);
  bytes[511] = 0;  // no boot signature
  ASSERT_TRUE(WriteFileBytes(disk.image, bytes));
  EXPECT_EQ(Query(disk.image).result, ERROR_NOT_DOS_DISK);
  bytes[511] = 0xAA;
  bytes[13] = 3;  // sectors per cluster not a power of two
  ASSERT_TRUE(WriteFileBytes(disk.image, bytes));
  EXPECT_EQ(Query(disk.image).result, ERROR_NOT_DOS_DISK);
  disk.Plan("no-diskette\n");
  EXPECT_EQ(Query(disk.image).result, ERROR_NOT_READY);
}

TEST(FsInfo, RecordSizes) {
  Diskette disk;
  DriveDescription drive = disk.Description();
  BYTE info[32];
  EXPECT_EQ(QueryDriveFsInfo(drive, FSIL_VOLSER, info, 9),
            ERROR_BUFFER_OVERFLOW);  // "TEST" + 5 + 1
  EXPECT_EQ(QueryDriveFsInfo(drive, FSIL_VOLSER, info, 10), NO_ERROR);
  EXPECT_EQ(QueryDriveFsInfo(drive, FSIL_ALLOC, info, 17), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(QueryDriveFsInfo(drive, 3, info, sizeof info), ERROR_INVALID_PARAMETER);
}

// The real diskettes of the corpus: label, serial and cluster counts as the manifests list them.
TEST(FsInfo, CorpusAgreesWithManifests) {
  const std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus beside the project";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus + "/manifests")) {
    std::ifstream in(entry.path());
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto field = [&](const char* name) {
      std::smatch m;
      const std::regex pattern(std::string("\"") + name + "\": (\"([^\"]*)\"|null)");
      return std::regex_search(json, m, pattern) ? m[2].str() : std::string();
    };
    const std::string image = corpus + "/" + entry.path().stem().string();
    // The drive wants a file it may lock: a copy in a scratch folder.
    TempDir scratch;
    const std::string copy = scratch.file("disk.img");
    std::filesystem::copy_file(image, copy);
    const Volume v = Query(copy);
    SCOPED_TRACE(image);
    ASSERT_EQ(v.result, NO_ERROR);
    const std::string label = field("label").empty() ? field("boot_label") : field("label");
    EXPECT_EQ(v.label, label);
    const std::string serial = field("serial");
    ASSERT_EQ(serial.size(), 9u);
    EXPECT_EQ(v.serial, std::stoul(serial.substr(0, 4) + serial.substr(5), nullptr, 16));
    const std::string clusters = field("clusters");
    const size_t slash = clusters.find('/');
    const auto used = static_cast<ULONG>(std::stoul(clusters.substr(0, slash)));
    const auto total = static_cast<ULONG>(std::stoul(clusters.substr(slash + 1)));
    EXPECT_EQ(v.allocation.units, total);
    EXPECT_EQ(v.allocation.units - v.allocation.freeUnits, used);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}
