#include "engine/media.h"

#include <algorithm>

namespace {

constexpr MediumRecord Entry(USHORT sectors, BYTE perCluster, USHORT root, BYTE media,
                             USHORT perFat, USHORT perTrack) {
  MediumRecord r{};
  r[0] = 0x00;  // 512 bytes per sector
  r[1] = 0x02;
  r[2] = perCluster;
  r[3] = 1;  // reserved sectors
  r[5] = 2;  // FATs
  r[6] = static_cast<BYTE>(root);
  r[7] = static_cast<BYTE>(root >> 8);
  r[8] = static_cast<BYTE>(sectors);
  r[9] = static_cast<BYTE>(sectors >> 8);
  r[10] = media;
  r[11] = static_cast<BYTE>(perFat);
  r[13] = static_cast<BYTE>(perTrack);
  r[15] = 2;  // heads
  return r;
}

}  // namespace

const std::array<MediumRecord, 4> DefaultMediaTable = {
    Entry(720, 2, 112, 0xFD, 2, 9),     // 360 KB
    Entry(2400, 1, 224, 0xF9, 7, 15),   // 1.2 MB
    Entry(1440, 2, 112, 0xF9, 3, 9),    // 720 KB
    Entry(2880, 1, 224, 0xF0, 9, 18)};  // 1.44 MB

BIOSPARAMETERBLOCK MediumLayout(Medium medium) {
  static constexpr BYTE kDeviceType[] = {DEVTYPE_48TPI, DEVTYPE_96TPI, DEVTYPE_35, DEVTYPE_35_144};
  const auto index = static_cast<int>(medium);
  BIOSPARAMETERBLOCK layout;
  std::copy(DefaultMediaTable[index].begin(), DefaultMediaTable[index].end(), layout.raw.begin());
  layout.setCylinders(medium == Medium::k360K ? 40 : 80);
  layout.setDeviceType(kDeviceType[index]);
  return layout;
}

void ChooseDefaultLayout(BIOSPARAMETERBLOCK& target, const BIOSPARAMETERBLOCK& image) {
  int index = target.deviceType() & 2;
  if ((target.deviceType() & 1) && image.sectorsPerTrack() > 9) index += 1;
  std::copy(DefaultMediaTable[index].begin(), DefaultMediaTable[index].end(), target.raw.begin());
}

bool MediumOfLayout(const BIOSPARAMETERBLOCK& layout, Medium* medium) {
  for (int i = 0; i < 4; ++i) {
    if (std::equal(DefaultMediaTable[i].begin(), DefaultMediaTable[i].end(), layout.raw.begin())) {
      if (medium) *medium = static_cast<Medium>(i);
      return true;
    }
  }
  return false;
}
