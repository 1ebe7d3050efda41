// What the FAT writer lays down, the directory walker reads back: on every medium, the label,
// the serial, each file's name, size and contents by its chain, and the free clusters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat/fatimage.h"
#include "fat/fatwalk.h"

namespace {

// Adds sizes at the edges of cluster arithmetic to the demo files: an empty file that owns no
// cluster, one that ends exactly on a cluster boundary, and a single byte that still takes a whole
// cluster. The last also has a name without an extension.
std::vector<FatFileEntry> Files(ULONG clusterBytes) {
  std::vector<FatFileEntry> files = DemoFiles();
  files.push_back({"EMPTY.DAT", {}});
  files.push_back({"EXACT.BIN", std::vector<BYTE>(clusterBytes * 3, 0x5A)});  // no slack
  files.push_back({"ONE", std::vector<BYTE>(1, 0x01)});
  return files;
}

// A file's bytes as its chain holds them, cut to its size.
std::vector<BYTE> ContentsOf(const fatwalk::Walk& walk, const std::vector<BYTE>& image,
                             const fatwalk::Entry& entry) {
  const fatwalk::Layout& l = walk.layout;
  const ULONG clusterBytes = ULONG{l.sectorsPerCluster} * l.bytesPerSector;
  std::vector<BYTE> data;
  for (USHORT cluster : entry.clusters) {
    // Cluster numbers start at 2, so cluster 2 lies at the first data sector. With data from
    // sector 14 and 2 sectors a cluster, cluster 3 starts at sector 16, byte 8192.
    const ULONG at = (l.firstDataSector + ULONG(cluster - 2) * l.sectorsPerCluster) * 512;
    data.insert(data.end(), image.begin() + at, image.begin() + at + clusterBytes);
  }
  // Drops the slack of the last cluster. Taking the smaller figure keeps a short chain short
  // instead of padding it with zeros.
  data.resize(std::min<size_t>(data.size(), entry.size));
  return data;
}

TEST(WriterToWalker, EveryMediumReadsBackAsWritten) {
  for (const MediumSpec& m : kMedia) {
    SCOPED_TRACE(m.name);
    const ULONG clusterBytes = ULONG{m.sectorsPerCluster} * 512;
    const std::vector<FatFileEntry> files = Files(clusterBytes);
    std::vector<BYTE> image;
    std::string error;
    ASSERT_TRUE(BuildFatImage(m.medium, "round trip", 0xC0FFEE42, files, &image, &error)) << error;

    const fatwalk::Walk walk = fatwalk::WalkImage(image);
    ASSERT_TRUE(walk.valid) << walk.why;
    EXPECT_TRUE(walk.damage.empty())
        << walk.damage.front().path << ": " << walk.damage.front().what;
    EXPECT_EQ(walk.label, "ROUND TRIP");
    EXPECT_TRUE(walk.hasSerial);
    EXPECT_EQ(walk.serial, 0xC0FFEE42u);
    // Must end the test on a mismatch, since the loop indexes both lists by i; the walker has to
    // keep the order written.
    ASSERT_EQ(walk.entries.size(), files.size());

    ULONG used = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const fatwalk::Entry& entry = walk.entries[i];
      EXPECT_EQ(entry.path, "/" + files[i].name);
      EXPECT_EQ(entry.size, files[i].data.size()) << entry.path;
      EXPECT_EQ(entry.clusters.size(), (files[i].data.size() + clusterBytes - 1) / clusterBytes)
          << entry.path;
      EXPECT_EQ(ContentsOf(walk, image, entry), files[i].data) << entry.path;
      used += static_cast<ULONG>(entry.clusters.size());
    }
    EXPECT_EQ(walk.usedClusters, used);
    // Valid clusters run from 2 to endCluster - 1, hence the 2 taken off.
    EXPECT_EQ(walk.freeClusters, walk.layout.endCluster - 2u - used);
    EXPECT_EQ(walk.lostClusters, 0u);
    EXPECT_EQ(walk.badClusters, 0u);
  }
}

}  // namespace
