// The USB backend's watch between jobs, on the model drive (ufi_model.h): what TEST UNIT READY
// answers tells an empty drive, the same diskette and a new one, also when a quick swap leaves
// only the unit attention behind.
#include <gtest/gtest.h>

#include "disk/mediumwatch.h"
#include "engine/jobs/ufi_model.h"

namespace {

TEST(UsbWatch, TellsEmptySameAndNewFromTheDrivesAnswers) {
  auto model = std::make_shared<UfiModel>();
  model->disk = Bytes(1474560, 0);
  const auto guard = model->Install(model);
  std::unique_ptr<MediumWatch> watch;
  ASSERT_EQ(WatchDrive(DriveDescription{'A', DeviceKind::kUsbFloppy, "/dev/sdz", "test"}, &watch),
            0);
  struct Step {
    const char* what;
    bool present, attention, take;
    DriveLook seen;
  };
  const Step steps[] = {
      {"the diskette in at the start", true, false, true, DriveLook::kNew},
      {"left in after its reading", true, false, false, DriveLook::kSame},
      {"taken out", false, false, false, DriveLook::kEmpty},
      {"another put in", true, true, false, DriveLook::kNew},
      {"not read yet: still new", true, false, true, DriveLook::kNew},
      {"read", true, false, false, DriveLook::kSame},
      {"swapped between two looks", true, true, false, DriveLook::kNew},
  };
  for (const Step& s : steps) {
    model->present = s.present;
    if (s.attention && model->attentions.empty()) model->attentions.push_back(0x28);
    DriveLook seen = DriveLook::kEmpty;
    ASSERT_EQ(watch->Look(&seen), 0) << s.what;
    EXPECT_EQ(seen, s.seen) << s.what;
    if (s.take) watch->Taken();
  }
  model->gone = true;
  DriveLook seen = DriveLook::kEmpty;
  EXPECT_NE(watch->Look(&seen), 0);
}

}  // namespace
