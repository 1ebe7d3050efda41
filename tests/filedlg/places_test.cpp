// The places of the directory list, from a mount table and a block-device directory made for
// the test.
#include "filedlg/places.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filedlg/tree.h"

namespace filedlg {
namespace {

using filedlg_test::MakeDirectory;
using filedlg_test::Tree;
using filedlg_test::WriteFile;

// Both sources are plain files in the temporary tree, so the results do not depend on the disks of
// the machine running the test.
class PlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lines have the layout of /proc/mounts, where a space in a mount point is written as the
    // octal escape \040 and has to be decoded.
    WriteFile(tree / "mounts",
              "/dev/sda1 / ext4 rw,relatime 0 0\n"
              "proc /proc proc rw 0 0\n"
              "/dev/sdb1 /media/u/MY\\040STICK vfat rw 0 0\n"
              "/dev/mmcblk0p1 /media/u/SD vfat rw 0 0\n"
              "/dev/nvme0n1p2 /home ext4 rw 0 0\n"
              "tmpfs /tmp tmpfs rw 0 0\n"
              "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
              "/dev/sdb1 /media/u/MY\\040STICK vfat rw 0 0\n"  // mounted twice, listed once
              "/dev/fd0 /mnt/floppy vfat rw 0 0\n");
    MakeDirectory(tree / "block");
    // The flag belongs to the whole disk while the table names partitions, so sdb1 must lead to
    // sdb, but mmcblk0p1 to mmcblk0 and nvme0n1p2 to nvme0n1.
    for (auto [disk, removable] : {std::pair{"sda", "0"},
                                   {"sdb", "1"},
                                   {"mmcblk0", "1"},
                                   {"nvme0n1", "0"},
                                   {"sr0", "1"},
                                   {"fd0", "1"}}) {
      MakeDirectory(tree / "block/" + disk);
      WriteFile(tree / "block/" + disk + "/removable", std::string(removable) + "\n");
    }
  }
  Tree tree;
};

// The result keeps the order of the table. Entries without a block device, such as proc and tmpfs,
// drop out, and so do disks flagged 0. A table that cannot be opened gives an empty list.
TEST_F(PlacesTest, RemovableMediaFromTheMountTable) {
  EXPECT_EQ(RemovableMounts((tree / "mounts").c_str(), (tree / "block").c_str()),
            (std::vector<std::string>{"/media/u/MY STICK", "/media/u/SD", "/media/cdrom",
                                      "/mnt/floppy"}));
  EXPECT_TRUE(RemovableMounts((tree / "none").c_str(), (tree / "block").c_str()).empty());
}

// The deepest mount point wins, and it must end at a component boundary: /media/u/SDX is not
// inside /media/u/SD and falls back to "/".
TEST_F(PlacesTest, MountPointHoldingAPath) {
  const std::string mounts = tree / "mounts";
  EXPECT_EQ(MountPointOf("/media/u/SD/images/a.img", mounts.c_str()), "/media/u/SD");
  EXPECT_EQ(MountPointOf("/media/u/SD", mounts.c_str()), "/media/u/SD");
  EXPECT_EQ(MountPointOf("/media/u/SDX/a.img", mounts.c_str()), "/");
  EXPECT_EQ(MountPointOf("/home/u", mounts.c_str()), "/home");
}

TEST(Places, RootAndHomeComeFirst) {
  const char* saved = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  std::string keep = saved ? saved : "";
  setenv("HOME", "/some/home", 1);
  std::vector<Place> places = CurrentPlaces();
  ASSERT_GE(places.size(), 2u);
  EXPECT_EQ(places[0].label, "[/]");
  EXPECT_EQ(places[0].path, "/");
  EXPECT_EQ(places[1].label, "[~]");
  EXPECT_EQ(places[1].path, "/some/home");
  // Entries after the first two depend on the running system, so only the form of their labels is
  // checked.
  for (std::size_t i = 2; i < places.size(); ++i)
    EXPECT_EQ(places[i].label, "[" + places[i].path + "]");
  if (saved)
    setenv("HOME", keep.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace filedlg
