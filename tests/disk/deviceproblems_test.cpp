// Device problems go with the end of the job that met them, once each; outside a job they go to
// standard error as before.
#include "disk/deviceproblems.h"

#include <gtest/gtest.h>

#include "disk/device.h"
#include "engine/jobrecord.h"
#include "support/tools.h"

namespace {

// What a job does with the drive: an open that fails on a file that is no diskette image.
void OpenTwice(const std::string& image) {
  const DriveDescription drive{'A', DeviceKind::kVirtual, image, "test"};
  for (int i = 0; i < 2; ++i) {
    DeviceHandle device;
    EXPECT_NE(OpenDevice(drive, DeviceAccess::kRead, &device), NO_ERROR);
  }
}

class DeviceProblems : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetJobRecord();
    image_ = dir_.file("short.img");
    ASSERT_TRUE(WriteFileBytes(image_, std::vector<BYTE>(1000, 0)));
    problem_ = image_ + ": not a diskette image (360K, 720K, 1.2M, 1.44M or 1.68M)";
  }
  void TearDown() override { ResetJobRecord(); }

  TempDir dir_;
  std::string image_, problem_;
};

TEST_F(DeviceProblems, EachJobHandsItsOwnToItsEnd) {
  for (int job = 0; job < 2; ++job) {
    testing::internal::CaptureStderr();
    PrepareJobStart();
    OpenTwice(image_);
    PostEndReport(KIND_SYSTEM, ERROR_GEN_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "job " << job;
    EXPECT_EQ(TakeEndProblems(), std::vector<std::string>{problem_}) << "job " << job;
    EXPECT_TRUE(TakeEndProblems().empty()) << "taken once";
  }
}

TEST_F(DeviceProblems, OutsideAJobTheyGoToStandardErrorOnce) {
  const std::string other = dir_.file("other.img");
  ASSERT_TRUE(WriteFileBytes(other, std::vector<BYTE>(2000, 0)));
  testing::internal::CaptureStderr();
  OpenTwice(other);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "trelvan: " + other + ": not a diskette image (360K, 720K, 1.2M, 1.44M or 1.68M)\n");
  EXPECT_TRUE(TakeDeviceProblems().empty());
  EXPECT_TRUE(TakeEndProblems().empty());
}

TEST_F(DeviceProblems, ProblemsAfterTheEndReportAreNotTheJobs) {
  PrepareJobStart();
  PostEndReport(KIND_SYSTEM, NO_ERROR);
  testing::internal::CaptureStderr();
  OpenTwice(image_);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(problem_), std::string::npos);
  EXPECT_TRUE(TakeEndProblems().empty());
}

}  // namespace
