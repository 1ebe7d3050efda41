/*
 * Turns a table of per-medium parameter bytes, indexed by Medium, into layouts: either a whole
 * record for a named medium or an overlay on a drive's own record.
 */
#include "engine/media.h"

#include <algorithm>

constinit const std::array<MediumRecord, kMediaCount> DefaultMediaTable = {
    MediumRecordBytes(kMedia[0]), MediumRecordBytes(kMedia[1]), MediumRecordBytes(kMedia[2]),
    MediumRecordBytes(kMedia[3]), MediumRecordBytes(kMedia[4])};

BIOSPARAMETERBLOCK MediumLayout(Medium medium) {
  // Must stay in the order of DefaultMediaTable, since one index serves both.
  static constexpr BYTE kDeviceType[kMediaCount] = {DEVTYPE_48TPI, DEVTYPE_96TPI, DEVTYPE_35,
                                                    DEVTYPE_35_144, DEVTYPE_35_144};
  const auto index = static_cast<int>(medium);
  BIOSPARAMETERBLOCK layout;
  std::copy(DefaultMediaTable[index].begin(), DefaultMediaTable[index].end(), layout.raw.begin());
  layout.setCylinders(medium == Medium::k360K ? 40 : 80);
  layout.setDeviceType(kDeviceType[index]);
  return layout;
}

void ChooseDefaultLayout(BIOSPARAMETERBLOCK& target, const BIOSPARAMETERBLOCK& image) {
  // Bit 1 picks the 3.5-inch pair, bit 0 allows its denser entry: type 7 with 18 sectors gives 2 +
  // 1 = 3, with 9 it stays 2.
  int index = target.deviceType() & 2;
  if ((target.deviceType() & 1) && image.sectorsPerTrack() > 9) index += 1;
  const int highDensity = static_cast<int>(Medium::k1440K);
  if (index == highDensity && image.sectorsPerTrack() > SpecOf(Medium::k1440K).sectorsPerTrack)
    index = static_cast<int>(Medium::k1680K);
  std::copy(DefaultMediaTable[index].begin(), DefaultMediaTable[index].end(), target.raw.begin());
}
