#include "disk/realdrive_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/tools.h"

TEST(RealDriveAccess, PermissionMessageNamesDeviceAndGroup) {
  // A node that is not there: the usual group of that kind of device.
  const std::string text = PermissionProblem("/dev/trelvan-none", "floppy");
  EXPECT_NE(text.find("/dev/trelvan-none: permission denied"), std::string::npos) << text;
  EXPECT_NE(text.find("group 'floppy'"), std::string::npos) << text;
  EXPECT_NE(text.find("adduser $USER floppy"), std::string::npos) << text;
  EXPECT_EQ(text.find("root"), std::string::npos) << text;

  // A node that is there: the group that owns it.
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.file("node"), {}));
  struct stat info {};
  ASSERT_EQ(stat(dir.file("node").c_str(), &info), 0);
  const struct group* owner = getgrgid(info.st_gid);
  ASSERT_NE(owner, nullptr);
  EXPECT_NE(PermissionProblem(dir.file("node"), "disk")
                .find("group '" + std::string(owner->gr_name) + "'"),
            std::string::npos);
}

TEST(RealDriveAccess, AlignedBufferIsAlignedForDirectTransfers) {
  AlignedBuffer buffer(18 * 512);
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096, 0U);
  EXPECT_EQ(buffer.size(), 18U * 512);
}
