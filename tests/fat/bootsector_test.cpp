// Every place that reads a boot sector (the FAT12 core, the file-system query, the directory
// walker by image and by record, and the engine for diskette layouts) answers the same.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "disk/fsinfo.h"
#include "fat/fatwalk.h"
#include "fatcore/geometry.h"
#include "fatcore/layout_check.h"
#include "fatcore/media.h"

namespace {

using Edit = std::function<void(BIOSPARAMETERBLOCK&)>;

struct Row {
  const char* what;
  Edit edit;
  ULONG clusters;  // 0: refused
  bool diskette;   // a layout of a supported medium, so the engine answers too
};

// A small volume of 1-sector clusters, 2 FATs of perFat sectors and a root of one sector,
// whose data area holds exactly the clusters given.
Edit Volume(ULONG clusters, USHORT perFat) {
  return [clusters, perFat](BIOSPARAMETERBLOCK& r) {
    r.setSectorsPerCluster(1);
    r.setSectorsPerFat(perFat);
    r.setRootEntries(16);
    r.setTotalSectors(static_cast<USHORT>(1 + 2 * perFat + 1 + clusters));
  };
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows{
      {"720 KB as formatted", [](auto&) {}, 713, true},
      {"FAT one sector short", [](auto& r) { r.setSectorsPerFat(2); }, 0, true},
      {"3 sectors a cluster", [](auto& r) { r.setSectorsPerCluster(3); }, 0, true},
      {"no FAT", [](auto& r) { r.setFats(0); }, 0, true},
      {"no root entries", [](auto& r) { r.setRootEntries(0); }, 0, true},
      {"1024-byte sectors", [](auto& r) { r.setBytesPerSector(1024); }, 0, true},
      {"no reserved sector", [](auto& r) { r.setReservedSectors(0); }, 0, true},
      {"system area fills the disk", [](auto& r) { r.setTotalSectors(12); }, 0, false},
      {"three heads", [](auto& r) { r.setHeads(3); }, 0, false},
      {"no sectors a track", [](auto& r) { r.setSectorsPerTrack(0); }, 0, false},
      {"the 32-bit sector count",
       [](auto& r) {
         r.setTotalSectors(0);
         r.setLargeTotalSectors(1440);
       },
       713, false},
      {"4,084 clusters, FAT12's most", Volume(4084, 12), 4084, false},
      {"4,085 clusters", Volume(4085, 12), 0, false},
      {"2 FAT sectors hold 680 clusters' entries", Volume(680, 2), 680, false},
      {"2 FAT sectors are a byte short of 681", Volume(681, 2), 0, false},
  };
  return rows;
}

std::vector<BYTE> ImageOf(const BIOSPARAMETERBLOCK& record) {
  const ULONG sectors = record.totalSectors() ? record.totalSectors() : record.largeTotalSectors();
  std::vector<BYTE> image(std::max<ULONG>(sectors, 1) * 512);
  std::copy_n(record.raw.begin(), BIOSPARAMETERBLOCK::kMediumBytes, image.begin() + 11);
  image[510] = 0x55;
  image[511] = 0xAA;
  return image;
}

TEST(BootSectorReaders, AnswerTheSameForEveryRow) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    BIOSPARAMETERBLOCK record = MediumRecordOf(Medium::k720K);
    row.edit(record);
    const std::vector<BYTE> image = ImageOf(record);
    const bool taken = row.clusters != 0;

    Fat12Geometry core;
    EXPECT_EQ(ReadFat12Geometry(BootSectorLayout(image), &core) == nullptr, taken) << "core";
    if (taken) {
      EXPECT_EQ(core.clusters, row.clusters) << "core";
    }

    Fat12Geometry queried;
    EXPECT_EQ(ParseFatBootSector(image, &queried), taken) << "file-system query";
    if (taken) {
      EXPECT_EQ(queried.clusters, row.clusters) << "file-system query";
    }

    fatwalk::Layout walked;
    std::string why;
    EXPECT_EQ(fatwalk::LayoutFromBootSector(image, &walked, &why), taken) << "walker: " << why;
    if (taken) {
      EXPECT_EQ(walked.endCluster - 2u, row.clusters) << "walker";
    }
    const std::span<const BYTE> parameters(image.data() + 11, BIOSPARAMETERBLOCK::kMediumBytes);
    EXPECT_EQ(fatwalk::LayoutFromParameters(parameters, &walked, &why), taken) << "record: " << why;

    if (row.diskette) {
      EXPECT_EQ(IsSupportedLayout(record), taken) << "engine";
    }
  }
}

// The drives report the BPB alone: what follows it in the boot sector stays out of the record.
TEST(BootSectorReaders, TheDrivesRecordEndsWithTheBpb) {
  std::vector<BYTE> boot = ImageOf(MediumRecordOf(Medium::k1440K));
  boot[38] = 0x29;
  boot[39] = 0x12;
  const BIOSPARAMETERBLOCK drives = BootSectorBpb(boot);
  EXPECT_EQ(drives, MediumRecordOf(Medium::k1440K));
  EXPECT_NE(BootSectorLayout(boot), drives) << "the image's record keeps offsets 36 to 41";
}

}  // namespace
