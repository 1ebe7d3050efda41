// Our cluster map and re-layout against diskettes made, read and checked by dosfstools and
// mtools.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fat/fat12.h"
#include "fat/relayout.h"
#include "fat_fixture.h"
#include "fatcore/layout_check.h"
#include "outside_tools.h"

using namespace fattest;

namespace {

struct File {
  std::string name;  // on the diskette
  std::size_t size;
};

// Files of every interesting length: a part cluster, many clusters, one in a folder.
const std::vector<File> kFiles{
    {"SMALL.TXT", 10}, {"README.TXT", 3000}, {"BIG.BIN", 150000}, {"SUB/DEEP.DAT", 60000}};

// The bytes depend on nothing but the size and the length of the name, so Put and ExpectFiles each
// make the same content and nothing has to be kept between them. SMALL.TXT, for example, is seeded
// with 10 * 31 + 9 = 319.
std::vector<BYTE> Content(const File& f) {
  std::mt19937 random(static_cast<unsigned>(f.size * 31 + f.name.size()));
  std::vector<BYTE> bytes(f.size);
  for (auto& b : bytes) b = static_cast<BYTE>(random());
  return bytes;
}

BIOSPARAMETERBLOCK LayoutOf(const std::vector<BYTE>& image) {
  BIOSPARAMETERBLOCK layout;
  std::copy_n(image.begin() + 11, BIOSPARAMETERBLOCK::kMediumBytes, layout.raw.begin());
  return layout;
}

// Makes diskettes with the outside tools and asks the same tools about them afterwards. Format
// comes first, then Put for each file; ExpectFiles copies the files out again and compares them
// with regenerated content. A test changes the image's bytes in memory and must write them back
// before a tool can see the change.
class OutsideTools : public ::testing::Test {
 protected:
  // A skip raised here also keeps the test body from running.
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdel", "mshowfat"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }

  // A fresh diskette from mkfs.fat, with bad 1 KB blocks when given.
  std::string Format(const std::string& name, unsigned kb, const std::vector<unsigned>& bad = {}) {
    const std::string image = dir_.file(name);
    // With -C, mkfs.fat creates the image itself and refuses a file that exists. Tests that loop
    // over media use the same name again, so the old image has to go first.
    std::filesystem::remove(image);
    // The serial number is fixed so that the conversion test can look for it on the target.
    std::vector<std::string> argv{"mkfs.fat", "-C", "-i", "1234ABCD"};
    if (!bad.empty()) {
      std::string list;
      // mkfs.fat reads the list as one block number a line: {100, 200} becomes "100", "200" on two
      // lines.
      for (unsigned b : bad) list += std::to_string(b) + "\n";
      WriteFileBytes(dir_.file(name + ".bad"), std::vector<BYTE>(list.begin(), list.end()));
      argv.insert(argv.end(), {"-l", dir_.file(name + ".bad")});
    }
    argv.insert(argv.end(), {image, std::to_string(kb)});
    const ToolRun run = RunChecker(argv);
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // the image's path.
    EXPECT_EQ(run.status, 0) << run.output;
    return image;
  }

  // Copies one generated file onto the image. A fatal failure here ends this function but not the
  // test that called it.
  void Put(const std::string& image, const File& f) {
    const std::string local = dir_.file("put.tmp");
    WriteFileBytes(local, Content(f));
    if (f.name.find('/') != std::string::npos) {
      // Creates the part before the first slash, so one level of folder is supported. With -D s a
      // folder that is already there is skipped without a question.
      RunChecker({"mmd", "-D", "s", "-i", image, "::" + f.name.substr(0, f.name.find('/'))});
    }
    const ToolRun run = RunChecker({"mcopy", "-i", image, local, "::" + f.name});
    ASSERT_EQ(run.status, 0) << run.output;
  }

  void ExpectFiles(const std::string& image, const std::vector<File>& files) {
    for (const File& f : files) {
      const std::string out = dir_.file("got.tmp");
      // The same local name serves each file; without the removal, a copy that wrote nothing could
      // leave the previous file to be compared.
      std::filesystem::remove(out);
      const ToolRun run = RunChecker({"mcopy", "-n", "-i", image, "::" + f.name, out});
      ASSERT_EQ(run.status, 0) << f.name << ": " << run.output;
      EXPECT_EQ(ReadFileBytes(out), Content(f)) << f.name;
    }
  }

  static void ExpectClean(const FsckReport& report) {
    EXPECT_EQ(report.status, 0) << report.output;
    // The text is searched as well, so a report of differing copies fails even if the exit status
    // is 0.
    EXPECT_EQ(report.output.find("differ"), std::string::npos) << report.output;
  }

  TempDir dir_;
};

// Every cluster mtools gives a file or folder is in use for us, every other one free, and the
// count is fsck.fat's. Then a Fast read's free clusters are filled without touching a file.
TEST_F(OutsideTools, ClusterStatesAgreeWithMtoolsAndFillSparesFiles) {
  // The two sizes differ in cluster size, one sector on 1.44 MB and two on 720 KB, so a mix-up of
  // sectors and clusters shows on one of them.
  for (unsigned kb : {1440u, 720u}) {
    SCOPED_TRACE(kb);
    const std::string image = Format("map.img", kb);
    std::vector<File> files = kFiles;
    for (const File& f : files) Put(image, f);
    // A hole of one cluster, then a file that must be split around it.
    ASSERT_EQ(RunChecker({"mdel", "-i", image, "::SMALL.TXT"}).status, 0);
    // SMALL.TXT is the first entry of kFiles. It is gone from the diskette and must not be
    // expected later.
    files.erase(files.begin());
    // 9000 bytes need 18 clusters of 512 bytes or 9 of 1 KB, more than the one-cluster hole can
    // take.
    files.push_back({"SPLIT.BIN", 9000});
    Put(image, files.back());

    // The folder is named by itself because its directory occupies a cluster that belongs to none
    // of the files.
    std::vector<std::string> names{"SUB"};
    for (const File& f : files) names.push_back(f.name);
    const std::set<unsigned> used = ClustersOf(image, names);
    std::vector<BYTE> bytes = ReadFileBytes(image);
    const BIOSPARAMETERBLOCK layout = LayoutOf(bytes);
    ASSERT_TRUE(IsSupportedLayout(layout));
    for (unsigned n = 2; n < EndCluster(layout); ++n) {
      // Both directions count: a used cluster taken for free would be overwritten by the fill
      // below, and a free one taken for used would stay unfilled.
      EXPECT_EQ(GetClusterState(bytes, layout, Cluster(n)),
                used.count(n) ? CLUSTER_USED : CLUSTER_FREE)
          << "cluster " << n;
    }
    const FsckReport before = CheckWithFsck(image);
    ExpectClean(before);
    EXPECT_EQ(before.usedClusters, used.size());

    std::atomic<USHORT> fastRead{1};
    FillUnusedClusters(bytes, layout, fastRead);
    // The tools read the file, not the buffer, so the filled bytes have to be written before they
    // can be checked.
    WriteFileBytes(image, bytes);
    ExpectClean(CheckWithFsck(image));
    ExpectFiles(image, files);
    const std::size_t clusterBytes = 512u * layout.sectorsPerCluster();
    for (unsigned n = 2; n < EndCluster(layout); ++n) {
      if (used.count(n)) continue;
      // Cluster n starts (n - 2) clusters after the first data sector. On the 1.44 MB diskette
      // that sector is 33, so cluster 5 is at sector 36, byte 18432.
      const auto at = bytes.begin() +
                      static_cast<std::ptrdiff_t>(
                          (FirstDataSector(layout) + (n - 2) * layout.sectorsPerCluster()) * 512u);
      // Stops at the first bad cluster, as one error in the fill would otherwise be reported for
      // hundreds of them.
      ASSERT_TRUE(std::all_of(at, at + static_cast<std::ptrdiff_t>(clusterBytes),
                              [](BYTE b) { return b == kFormatFiller; }))
          << "cluster " << n;
    }
  }
}

// A conversion from a diskette that mkfs.fat formats at imageKb to the layout MediumLayout gives
// for the target.
struct Pairing {
  const char* name;
  unsigned imageKb;
  Medium target;
};

// GoogleTest finds this by its name and prints the pairing's name in place of the struct's raw
// bytes.
void PrintTo(const Pairing& p, std::ostream* os) {
  *os << p.name;
}

// The re-laid target as the write job lays it down: the new first cylinder, then the image
// from the returned offset, and beyond the image's end a formatted track's filler.
std::vector<BYTE> Convert(const std::vector<BYTE>& image, const BIOSPARAMETERBLOCK& source,
                          const BIOSPARAMETERBLOCK& target) {
  std::vector<BYTE> disk(target.size(), kFormatFiller);
  // A view into disk, so the re-laid cylinder lands in its final place without another copy.
  const std::span<BYTE> cylinder(disk.data(), target.bytesPerCylinder());
  const ULONG resume = RelayFirstCylinder(image, source, target, cylinder);
  // Zero means the conversion was refused. The offset is otherwise where the image continues at
  // the start of the target's second cylinder.
  EXPECT_NE(resume, 0u);
  // Whichever ends first stops the copy. From 360 KB to 720 KB, image byte 8192 goes to disk byte
  // 9216, the image runs out at disk byte 369664, and the rest keeps the filler. Towards the
  // smaller medium the disk's end is the limit.
  for (std::size_t i = cylinder.size(), p = resume; i < disk.size() && p < image.size(); ++i, ++p) {
    disk[i] = image[p];
  }
  return disk;
}

// Adds a parameter to the existing fixture: OutsideTools already is a Test, so the parameter
// interface is inherited beside it.
class Conversion : public OutsideTools, public ::testing::WithParamInterface<Pairing> {};

TEST_P(Conversion, TheTargetPassesFsckAndHoldsTheSameFiles) {
  const Pairing& c = GetParam();
  const std::string source = Format("source.img", c.imageKb);
  for (const File& f : kFiles) Put(source, f);
  const std::vector<BYTE> image = ReadFileBytes(source);
  const BIOSPARAMETERBLOCK sourceLayout = LayoutOf(image);
  const BIOSPARAMETERBLOCK targetLayout = MediumLayout(c.target);
  ASSERT_TRUE(IsSupportedLayout(sourceLayout));
  ASSERT_TRUE(CanRelayFirstCylinder(sourceLayout, targetLayout));
  // Checked before converting, because towards the smaller medium Convert drops whatever lies
  // beyond the target's end.
  ASSERT_EQ(ImageExceedsTarget(image, sourceLayout, targetLayout), 0u);

  const std::string target = dir_.file("target.img");
  WriteFileBytes(target, Convert(image, sourceLayout, targetLayout));
  const FsckReport was = CheckWithFsck(source);
  const FsckReport now = CheckWithFsck(target);
  ExpectClean(now);
  // Shows that fsck.fat found the target's record in the boot sector and not the source's, whose
  // cluster count differs.
  EXPECT_EQ(now.clusters, EndCluster(targetLayout) - 2u);
  EXPECT_EQ(now.files, was.files);
  // The media of a pair share their cluster size and clusters keep their numbers, so the same
  // files must occupy the same number of clusters.
  EXPECT_EQ(now.usedClusters, was.usedClusters);
  ExpectFiles(target, kFiles);
  // The serial number lies in the boot sector behind the layout record. It has to come from the
  // image while the record in front of it is replaced.
  const ToolRun info = RunChecker({"minfo", "-i", target, "::"});
  EXPECT_NE(info.output.find("serial number: 1234ABCD"), std::string::npos) << info.output;
}

INSTANTIATE_TEST_SUITE_P(PairedMedia, Conversion,
                         ::testing::Values(Pairing{"from360to720", 360, Medium::k720K},
                                           Pairing{"from720to360", 720, Medium::k360K},
                                           Pairing{"from1200to1440", 1200, Medium::k1440K},
                                           Pairing{"from1440to1200", 1440, Medium::k1200K}),
                         [](const ::testing::TestParamInfo<Pairing>& p) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and requires them to be unique.
                           return std::string(p.param.name);
                         });

TEST_F(OutsideTools, ImageExceedsTargetSeesAFileEndingPastTheTargetsLastCluster) {
  struct Case {
    unsigned kb;
    Medium smaller;
    std::size_t fileBytes;
  };
  // On the 720 KB diskette 400,000 bytes take 391 clusters of 1 KB, while a 360 KB target has 354.
  for (const Case c : {Case{720, Medium::k360K, 400'000}, Case{1440, Medium::k1200K, 1'300'000}}) {
    const std::string image = Format("big.img", c.kb);
    Put(image, {"LARGE.BIN", c.fileBytes});
    const std::vector<BYTE> bytes = ReadFileBytes(image);
    const std::set<unsigned> used = ClustersOf(image, {"LARGE.BIN"});
    // The highest element is read next, which an empty set does not have.
    ASSERT_FALSE(used.empty());
    const BIOSPARAMETERBLOCK target = MediumLayout(c.smaller);
    // Confirms the premise: the file really has a cluster the target lacks, so the result below is
    // not a matter of chance.
    ASSERT_GE(*used.rbegin(), EndCluster(target)) << c.kb;
    EXPECT_EQ(ImageExceedsTarget(bytes, LayoutOf(bytes), target), 1u) << c.kb;
  }
}

// mkfs.fat marks 1 KB blocks bad; on a 1.44 MB diskette block b holds clusters 2b - 31 and
// 2b - 30.
TEST_F(OutsideTools, BadClustersOfATargetAreCarriedOverButNeverUnderAFile) {
  const std::string source = Format("source.img", 1440);
  for (const File& f : kFiles) Put(source, f);
  const std::string targetImage = Format("target.img", 1440, {17, 1000, 1400});
  const std::vector<BYTE> image = ReadFileBytes(source);
  const std::vector<BYTE> targetDisk = ReadFileBytes(targetImage);
  // One layout serves for source and target, since both were formatted by the same command at the
  // same size.
  const BIOSPARAMETERBLOCK layout = LayoutOf(image);
  const std::set<unsigned> files = ClustersOf(source, {"SMALL.TXT", "README.TXT"});
  // SMALL.TXT takes one cluster and README.TXT the six after it, so the clusters of block 17, 2 *
  // 17 - 31 = 3 and 4, are needed by a file. Blocks 1000 and 1400 give 1969, 1970, 2769 and 2770,
  // which no file reaches.
  ASSERT_TRUE(files.count(3) && files.count(4)) << "block 17 lies under a file";
  for (unsigned n : {3u, 4u, 1969u, 1970u, 2769u, 2770u}) {
    ASSERT_EQ(GetClusterState(targetDisk, layout, Cluster(n)), CLUSTER_BAD) << n;
  }

  std::vector<BYTE> disk(image.size());
  const std::span<BYTE> cylinder(disk.data(), layout.bytesPerCylinder());
  const ULONG resume = RelayFirstCylinder(image, layout, layout, cylinder);
  ASSERT_EQ(resume, cylinder.size());
  std::copy(image.begin() + resume, image.end(), disk.begin() + resume);
  // Has to follow the re-layout, which writes the FATs in this cylinder and would wipe out marks
  // merged before it. The cylinder is part of disk, so the marks are in the bytes written below.
  const BadClusterMerge merge = MergeTargetBadClusters(targetDisk, cylinder, layout, layout);
  EXPECT_EQ(merge.result, MERGE_CLUSTER_NEEDED);
  // A conflict at clusters 3 and 4 does not stop the merge: the bad clusters that lie free are
  // still marked.
  EXPECT_TRUE(merge.fatModified);
  const std::string result = dir_.file("result.img");
  WriteFileBytes(result, disk);

  const FsckReport was = CheckWithFsck(source);
  const FsckReport now = CheckWithFsck(result);
  ExpectClean(now);
  // fsck.fat counts a bad cluster as used, hence the four more than on the source.
  EXPECT_EQ(now.usedClusters, was.usedClusters + 4) << "four bad clusters lay free";
  ExpectFiles(result, kFiles);
  for (unsigned n : {1969u, 1970u, 2769u, 2770u}) {
    EXPECT_EQ(GetClusterState(disk, layout, Cluster(n)), CLUSTER_BAD) << n;
  }
  const ToolRun dir = RunChecker({"mdir", "-i", result, "::"});
  const std::size_t freeBytes = (2847u - now.usedClusters) * 512u;
  std::string expected = std::to_string(freeBytes);
  // mdir groups digits by threes with spaces. Working from the right keeps the positions still to
  // come valid: 1241088 becomes "1241 088" and then "1 241 088". Stopping above 0 avoids a leading
  // space when the number of digits divides by three.
  for (int at = static_cast<int>(expected.size()) - 3; at > 0; at -= 3) {
    expected.insert(static_cast<std::size_t>(at), 1, ' ');
  }
  EXPECT_NE(dir.output.find(expected + " bytes free"), std::string::npos) << dir.output;
}

// A read clears the source's bad marks from every FAT copy; fsck.fat compares the copies.
TEST_F(OutsideTools, ClearedBadMarksLeaveAConsistentDiskette) {
  const std::string image = Format("bad.img", 720, {100, 200});
  for (const File& f : kFiles) Put(image, f);
  std::vector<BYTE> bytes = ReadFileBytes(image);
  const BIOSPARAMETERBLOCK layout = LayoutOf(bytes);
  // Taken before the image is overwritten, since the count with the bad marks cannot be had
  // afterwards.
  const FsckReport was = CheckWithFsck(image);
  const bool modified = ClearBadClusters(bytes, layout);
  WriteFileBytes(image, bytes);
  const FsckReport now = CheckWithFsck(image);
  ExpectClean(now);
  EXPECT_TRUE(modified);
  // The data area of this diskette starts at sector 14, on a block boundary, so block 100 is
  // exactly cluster 95 and each bad block costs one cluster.
  EXPECT_EQ(now.usedClusters + 2, was.usedClusters);  // one 1 KB cluster a block
  ExpectFiles(image, kFiles);
}

// Diskettes made by others, with long names, deleted entries and hidden folders, taken to the
// other medium of their pair and back out with mcopy.
TEST_F(OutsideTools, CorpusDiskettesMoveToTheOtherMediumWithEveryFile) {
  const std::filesystem::path corpus = TRELVAN_SOURCE_DIR "/../shared/corpus";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct Case {
    const char* image;
    const char* targetLike;  // a diskette whose layout the target takes
  };
  for (const Case c : {Case{"freedos_bootdisk_360K.img", "freedos_bootdisk_720K.img"},
                       Case{"freedos_bootdisk_720K.img", "freedos_bootdisk_360K.img"},
                       Case{"freedos_bootdisk_1200K.img", "freedos_bootdisk_1.4MB.img"},
                       Case{"freedos_bootdisk_1.4MB.img", "freedos_bootdisk_1200K.img"}}) {
    SCOPED_TRACE(c.image);
    const std::vector<BYTE> image = ReadFileBytes(corpus / c.image);
    const BIOSPARAMETERBLOCK source = LayoutOf(image);
    // The target's layout is read from the sister image because these diskettes need not have the
    // default cluster size: the 1.44 MB one has 1423 clusters of two sectors, not 2847 of one.
    const BIOSPARAMETERBLOCK target = LayoutOf(ReadFileBytes(corpus / c.targetLike));
    ASSERT_TRUE(CanRelayFirstCylinder(source, target));
    ASSERT_EQ(ImageExceedsTarget(image, source, target), 0u);
    const std::string converted = dir_.file("converted.img");
    WriteFileBytes(converted, Convert(image, source, target));
    ExpectClean(CheckWithFsck(converted));

    const std::string was = dir_.file("was"), now = dir_.file("now");
    // Both folders are used again for each case. Files left from the case before would be counted
    // and compared as if they belonged to this one.
    std::filesystem::remove_all(was);
    std::filesystem::remove_all(now);
    ASSERT_EQ(
        RunChecker({"mcopy", "-s", "-n", "-i", (corpus / c.image).string(), "::", was}).status, 0);
    ASSERT_EQ(RunChecker({"mcopy", "-s", "-n", "-i", converted, "::", now}).status, 0);
    unsigned files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(was)) {
      if (!entry.is_regular_file()) continue;
      const auto relative = std::filesystem::relative(entry.path(), was);
      EXPECT_EQ(ReadFileBytes(now / relative), ReadFileBytes(entry.path())) << relative;
      ++files;
    }
    // Without a count, an extraction that produced no files would pass the loop above unnoticed.
    EXPECT_EQ(files, 8u);
  }
}

}  // namespace
