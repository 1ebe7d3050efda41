#include "engine/media.h"

#include <algorithm>

#include "platform/disk/media.h"

namespace {

// The table is built from the one list of media the drives know, so the two cannot drift. It
// is constant-initialised: other static tables may be made from it.
constexpr MediumRecord Entry(const MediumSpec& figures) {
  MediumRecord r{};
  const auto put16 = [&r](int offset, ULONG v) {
    r[offset] = static_cast<BYTE>(v);
    r[offset + 1] = static_cast<BYTE>(v >> 8);
  };
  put16(0, 512);
  r[2] = figures.sectorsPerCluster;
  put16(3, 1);  // reserved sectors
  r[5] = 2;     // FATs
  put16(6, figures.rootEntries);
  put16(8, ULONG{figures.cylinders} * figures.heads * figures.sectorsPerTrack);
  r[10] = figures.mediaByte;
  put16(11, figures.sectorsPerFat);
  put16(13, figures.sectorsPerTrack);
  put16(15, figures.heads);
  return r;
}

}  // namespace

static_assert(kMedia.size() == kMediaCount);

constinit const std::array<MediumRecord, kMediaCount> DefaultMediaTable = {
    Entry(kMedia[0]), Entry(kMedia[1]), Entry(kMedia[2]), Entry(kMedia[3]), Entry(kMedia[4])};

BIOSPARAMETERBLOCK MediumLayout(Medium medium) {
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
  int index = target.deviceType() & 2;
  if ((target.deviceType() & 1) && image.sectorsPerTrack() > 9) index += 1;
  const int highDensity = static_cast<int>(Medium::k1440K);
  if (index == highDensity && image.sectorsPerTrack() > SpecOf(DiskMedium::k1440K).sectorsPerTrack)
    index = static_cast<int>(Medium::k1680K);
  std::copy(DefaultMediaTable[index].begin(), DefaultMediaTable[index].end(), target.raw.begin());
}

bool MediumOfLayout(const BIOSPARAMETERBLOCK& layout, Medium* medium) {
  for (int i = 0; i < kMediaCount; ++i) {
    if (std::equal(DefaultMediaTable[i].begin(), DefaultMediaTable[i].end(), layout.raw.begin())) {
      if (medium) *medium = static_cast<Medium>(i);
      return true;
    }
  }
  return false;
}
