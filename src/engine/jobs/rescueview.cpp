// What matters on a diskette being rescued, judged by what of its FAT could be read.
#include <algorithm>
#include <cstring>

#include "engine/jobs/diskpicture.h"
#include "engine/jobs/rescue.h"
#include "fat/fat12.h"

namespace {
constexpr ULONG kSectorBytes = 512;
}  // namespace

std::vector<BYTE> RescueFatView(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                                std::span<const RescueState> states) {
  // Limited to what the image holds, so an empty or short image gives a shorter view instead of a
  // read past its end.
  const ULONG systemSectors =
      std::min<ULONG>(FirstDataSectorOfMap(layout), ULONG(image.size() / kSectorBytes));
  std::vector<BYTE> view(image.begin(), image.begin() + long(systemSectors * kSectorBytes));
  const ULONG fatStart = layout.reservedSectors();
  const ULONG perFat = layout.sectorsPerFat();
  auto isRead = [&](ULONG s) { return s < states.size() && states[s] == RescueState::Read; };
  for (ULONG k = 0; k < perFat; ++k) {
    // With one reserved sector and 9 sectors per FAT, k = 2 is sector 3 in the first FAT and
    // sector 12 in the second. Where no copy was read, the view keeps the image's own bytes.
    if (isRead(fatStart + k)) continue;
    for (ULONG copy = 1; copy < layout.fats(); ++copy) {
      const ULONG other = fatStart + copy * perFat + k;
      if (!isRead(other) || other >= systemSectors || fatStart + k >= systemSectors) continue;
      std::memcpy(view.data() + (fatStart + k) * kSectorBytes, image.data() + other * kSectorBytes,
                  kSectorBytes);
      // The lowest-numbered copy that was read wins; copies are not compared with each other.
      break;
    }
  }
  return view;
}

bool SectorMatters(std::span<const BYTE> fatView, const BIOSPARAMETERBLOCK& layout, ULONG sector) {
  if (sector < FirstDataSectorOfMap(layout)) return true;
  const ULONG perCylinder = ULONG{layout.sectorsPerTrack()} * layout.heads();
  // Without a geometry the divisions below are impossible, so the sector counts as one to rescue.
  if (perCylinder == 0) return true;
  // The second number runs through all heads of the cylinder: with 18 sectors per track and 2
  // heads, sector 100 is cylinder 2, index 28.
  const SHORT cluster = ClusterOfSector(layout, static_cast<USHORT>(sector / perCylinder),
                                        static_cast<USHORT>(sector % perCylinder));
  return GetClusterState(fatView, layout, cluster) == CLUSTER_USED;
}

ULONG MissingThatMatter(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                        std::span<const RescueState> states) {
  // One view serves the whole loop, since building it copies the system area. Untried sectors
  // count as well as failed ones.
  const std::vector<BYTE> view = RescueFatView(image, layout, states);
  ULONG missing = 0;
  for (ULONG s = 0; s < states.size(); ++s)
    if (states[s] != RescueState::Read && SectorMatters(view, layout, s)) ++missing;
  return missing;
}

namespace {

const char* FillOf(const RescueRecord& r, ULONG s, bool system, bool matters) {
  using namespace diskcolour;
  switch (r.states[s]) {
    case RescueState::Read:
      // Pass 2 takes the first shade, pass 3 the second, and passes beyond the table share the
      // last. This comes before the system test, so a system sector rescued late shows its shade.
      // Passes 0 and 1 both count as read first. readOnPass must be as long as states.
      if (r.readOnPass[s] > 1) {
        const size_t shade = std::min<size_t>(r.readOnPass[s] - 2u, std::size(kRescuedShades) - 1);
        return kRescuedShades[shade];
      }
      return system ? kSystem.fill : kReadFirst.fill;
    case RescueState::Missing:
      return matters ? kMissing.fill : kMissingFree.fill;
    case RescueState::Untried:
      break;
  }
  return kUntried.fill;
}

}  // namespace

std::vector<const char*> RescueFills(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                                     const RescueRecord& rescue) {
  const std::vector<BYTE> view = RescueFatView(image, layout, rescue.states);
  const ULONG firstData = FirstDataSectorOfMap(layout);
  std::vector<const char*> fills(rescue.states.size());
  for (ULONG s = 0; s < fills.size(); ++s) {
    fills[s] = FillOf(rescue, s, s < firstData, SectorMatters(view, layout, s));
  }
  return fills;
}
